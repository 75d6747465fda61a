"""app.item_plans as the host sees it. Where the behaviour is defined by the
host runtime (str(), strip(), lower(), int(), float(), '%g', html.unescape,
splitlines), CPython itself computes the expected values."""
import html
import html.entities
import json
import re

import pytest

from app import item_plans as ip

# ------------------------------------------------------- CPython references --
# These compose the host's own primitives; only the primitives are the point.

FALSE_WORDS = ("", "0", "false", "no", "off", "none")


def cpython_as_int(v, default, lo, hi):
    try:
        n = int(float(str(v).strip()))
    except (ValueError, OverflowError):
        n = default
    return max(lo, min(hi, n))


def cpython_budget(n):
    try:
        return int(n)
    except (TypeError, ValueError, OverflowError):
        return 400


def cpython_clip(s, n):
    s = str(s or "").strip()
    n = cpython_budget(n)
    if n <= 0 or len(s) <= n:
        return s
    return s[:n].rstrip() + "…"


def cpython_tidy(s):
    s = s.replace("\r\n", "\n").replace("\r", "\n")
    s = html.unescape(s)
    s = ip._ZW.sub("", s)
    s = ip._NBSP.sub(" ", s)
    lines = []
    for line in s.splitlines():
        line = ip._WS.sub(" ", line).strip()
        if not line and lines and not lines[-1]:
            continue
        lines.append(line)
    return "\n".join(lines).strip()


# ---------------------------------------------------------------- coercion --

NUMBER_TEXTS = [
    "12.9", "-0.5", "1e3", " 7 ", "１２", "١٢.٥", "1_000", "1_000.5", "_1", "1__0", "1_", "nan", "-inf",
    "Infinity", "1e999", "-1e999", "12元", "", "   ", "\u20035\u3000", "\x1c5", "5\x1f", "0x10", "+.5", "5.",
    ".", "1e", "1.e5", "9" * 30, "-" + "9" * 30, "True", "None", "[1]",
]
NUMBER_VALUES = NUMBER_TEXTS + [True, False, None, 0, 7, -7, 7.8, -7.8, 1e300, -1e300, float("nan"),
                                float("inf"), 10 ** 30, -(10 ** 30), 2 ** 63 - 1, [1], {"a": 1}]


@pytest.mark.parametrize("bounds", [(400, 40, 2000), (-1, -(2 ** 62), 2 ** 62), (10, 40, 2000), (0, 10, 3)])
def test_as_int_matches_cpython(bounds):
    for v in NUMBER_VALUES:
        assert ip._as_int(v, *bounds) == cpython_as_int(v, *bounds), repr(v)
    assert ip._as_int(v="5", default=1, lo=0, hi=9) == 5


def test_clip_budget_matches_cpython_int():
    texts = ["  abcdefghijkl  mnop ", "字字字 字字字字字字字字字字", "x" * 450, 0, 12345, None, False, 2.5]
    budgets = [3, "3", " 3 ", "３", "3.0", 3.9, -1, 0, None, "x", True, float("inf"), float("nan"), [3], "1_0",
               10 ** 30, "9" * 5000]
    for s in texts:
        for n in budgets:
            assert ip._clip(s, n) == cpython_clip(s, n), (s, n)
    assert ip._clip(s="abcdef", n=3) == "abc…"


def test_as_bool_uses_host_text_forms():
    for v in [" OFF ", "No", "None", "0", "0.0", "yes", "2", "FALSE", "ＦＡＬＳＥ", "\u3000off\u3000", "\x1cno",
              [], {}, [0], 0, 0.0, 0.5, -1, float("nan"), True, False, b"", "İ"]:
        if isinstance(v, bool):
            want = v
        elif isinstance(v, (int, float)):
            want = v != 0
        else:
            want = str(v).strip().lower() not in FALSE_WORDS
        assert ip._as_bool(v) is want, repr(v)
    sentinel = object()
    assert ip._as_bool(None, sentinel) is sentinel  # an absent value gives the default itself
    assert ip._as_bool(None, default=True) is True
    assert ip._as_bool("", default=True) is False


def test_text_forms_are_the_hosts_str():
    for v in [1e16, 2.50, 1e-7, True, 123, [1, "a", None], {"a": None, "b": 1.0}, "  x  "]:
        assert ip.normalize_plan({"talk": v})["talk"] == str(v).strip(), repr(v)
    out = []
    values = [1, 2.5, 3.0, 1e20, True, False, 10 ** 15, -0.0, 1e-7]
    ip._collect_text(values, out)
    assert out == [str(x) for x in values]
    for raw in [0, 12.0, 1e16, ["a"], {"k": "v"}, ("t",)]:
        assert ip.flatten_richtext(raw) == str(raw), repr(raw)


def test_price_placeholder_is_percent_g():
    for price in [88, 12.5, 1.5e6, 0.0001234567, 1e-5, -3, 123456789, 2 ** 63 - 1, 1e16, True, float("inf"),
                  float("nan")]:
        assert ip.expand_placeholders("{价格}", {"price": price}) == "%g" % price, repr(price)
    assert ip.expand_placeholders("{价格}", {"price": 0, "price_text": 12}) == "12"
    assert ip.expand_placeholders("{价格}", {"price": "88"}) == ""


# ------------------------------------------------------------ HTML and tidy --

def test_every_html5_reference_decodes_as_cpython():
    for name in html.entities.html5:
        for sample in ("a&" + name + "b", "&" + name + ";x", "&" + name):
            assert ip._tidy(sample) == cpython_tidy(sample), repr(sample)


def test_numeric_references_and_prefix_rules_match_cpython():
    codes = list(range(0, 0x3100, 7)) + list(range(0x7F, 0xA0)) + [0x0D, 0xD800, 0xDFFF, 0xFDD0, 0xFFFE, 0x1FFFF,
                                                                    0x10FFFF, 0x110000, 10 ** 12]
    for code in codes:
        for sample in ("x&#%d;y" % code, "x&#x%X;y" % code, "x&#%dy" % code, "x&#X%xy" % code):
            assert ip._tidy(sample) == cpython_tidy(sample), repr(sample)
    for sample in ["&notit;", "&amp;amp;", "&ampx", "&#", "&#x;", "&#xg;", "& amp;", "&" + "a" * 40 + ";",
                   "&lt&gt", "&LT;&Lt;", "&amp\u4e2d", "a&&b", "&\u00e9;", "&#0x41;"]:
        assert ip._tidy(sample) == cpython_tidy(sample), repr(sample)
    assert ip._tidy("&#" + "9" * 5000 + ";") == "\ufffd"  # beyond the host's int() limit: no failure


def test_tag_removal_matches_cpython_re():
    for sample in ["<p>Hello</p><p>World</p>", "3 < 5 and 6 > 2", "a <> b", "<<b>x", ">x<y>z<", "<a\nhref='x'>t</a>",
                   "x <" + "中" * 400 + "> y", "x <" + "中" * 401 + "> y", "<" * 50 + "b>" + "<i" * 30,
                   "a<b" + "c" * 500 + ">d<e>f", "&lt;b&gt;<b>&amp;</b>"]:
        assert ip.flatten_richtext(sample, 10 ** 6) == cpython_tidy(ip._HTML_TAG.sub(" ", sample)), repr(sample)


def test_white_space_and_line_boundaries_match_cpython():
    specials = [c for c in map(chr, range(0x3001)) if c.isspace()] + ["\u200b", "\u200c", "\u200d", "\u2060",
                                                                      "\ufeff", "\r\n", "\x00"]
    for c in specials:
        sample = "a" + c + c + "b\n" + c + "\n\n\n z " + c + "\tq"
        assert ip._tidy(sample) == cpython_tidy(sample), repr(c)
    assert ip._tidy(0) == "" and ip._tidy(12) == "12" and ip._tidy(None) == ""


# --------------------------------------------------------- host-facing API --

def test_constants():
    assert ip.DEFAULT_DESC_PREFIX == "亲，这款商品的详情是：\n"
    assert (ip.DEFAULT_DESC_MAX, ip.DESC_MAX_FLOOR, ip.DESC_MAX_CEIL) == (400, 40, 2000)
    assert tuple(ip.KW_MODES) == ("fixed", "ai") and tuple(ip.AI_MODES) == ("inherit", "on", "off")
    assert ip.AI_DEFAULTS == {"mode": "inherit", "prompt": "", "use_desc": True, "use_talk": True}
    assert ip.PLAN_DEFAULTS == {"talk": "", "keywords": [], "desc_reply": False, "desc_prefix": ip.DEFAULT_DESC_PREFIX,
                                "desc_max": 400, "kw_mode": "fixed", "ai": ip.AI_DEFAULTS}
    assert len(ip.DESC_QUESTION_RE.pattern.split("|")) == 22
    assert ip.DESC_QUESTION_RE.search("这个有什么功能") and not ip.DESC_QUESTION_RE.search("你好")
    assert ip._HTML_TAG.sub(" ", "a<b>c") == "a c"
    assert ip._TEXT_KEYS[0] == "text" and ip._CHILD_KEYS[-1] == "body"


def test_results_are_fresh_records():
    plan = ip.find_plan({}, "")
    plan["ai"]["mode"] = "on"
    plan["keywords"].append({"keyword": "x"})
    again = ip.find_plan({}, "")
    assert again["ai"]["mode"] == "inherit" and again["keywords"] == []
    assert list(again) == ["item_id", "enabled", "talk", "keywords", "desc_reply", "desc_prefix", "desc_max",
                           "kw_mode", "ai"]


def test_walk_failures_reach_the_caller_as_type_error():
    with pytest.raises(TypeError):
        ip.find_plan({"item_rules": 5}, "1")
    with pytest.raises(TypeError):
        ip.normalize_plan({"keywords": True})
    assert ip.find_plan({"item_rules": "123"}, "1")["item_id"] == ""


def test_flatten_richtext_as_called():
    desc = json.dumps({"type": "doc", "children": [{"type": "p", "children": [{"text": "第一行"}]},
                                                   {"type": "p", "children": [{"text": "第二行\u200b"}]}]})
    assert ip.flatten_richtext(desc) == "第一行\n第二行"
    assert ip.flatten_richtext(json.dumps(desc)) == "第一行\n第二行"  # stored once more as a JSON string
    assert ip.flatten_richtext(raw="<p>a</p>", limit=None) == "a"
    assert ip.flatten_richtext("abcdef", 10 ** 30) == "abcdef"
    assert ip.flatten_richtext("abcdef", -2) == "abcd"
    assert ip.flatten_richtext(None) == ""
    with pytest.raises(TypeError):
        ip.flatten_richtext("abc", 2.5)


class RuleHit:
    def __init__(self, payload, name, kind="text"):
        self.payload, self.name, self.kind = payload, name, kind


def test_decide_as_the_live_client_calls_it():
    reply_cfg = {"item_rules": [{"item_id": "7", "talk": "兜底 {商品ID}",
                                 "keywords": [{"keyword": "发货", "reply": "今天发"}]}],
                 "default_reply": "默认"}
    plan = ip.find_plan(reply_cfg, "7")
    item = {"item_id": "7", "title": "T", "desc": "", "talk": plan["talk"], "plan": plan}

    d = ip.decide(plan, item, "发货吗", reply_cfg, global_match=None, ai_available=False)
    assert (d["action"], d["reply"], d["rule"], d["kind"]) == ("fixed", "今天发", "商品关键词[商品关键词1]", "text")
    assert d["matched"] == {"reply": "今天发", "rule": "商品关键词1", "kind": "text", "builtin": False}
    assert d["ai_ctx"] is None and "fallback_note" not in d

    for hit in ({"payload": "全局答", "name": "问候", "kind": "text"}, RuleHit("全局答", "问候")):
        d = ip.decide(plan, item, "你好", reply_cfg, global_match=hit, ai_available=0)
        assert (d["action"], d["reply"], d["rule"], d["fallback_note"]) == ("keyword", "全局答", "关键词[问候]", "")
    d = ip.decide(plan, item, "你好", reply_cfg, global_match={}, ai_available=False)
    assert (d["action"], d["reply"]) == ("talk", "兜底 7")

    d = ip.decide(plan, item, "你好", reply_cfg, None, True)
    assert d["action"] == "ai" and d["reason"] == "跟随全局 AI"
    assert d["ai_ctx"]["context"].startswith("【买家正在咨询的商品】T（商品ID 7）")
    assert ip.decide(plan=plan, item={}, text=None)["action"] == "talk"
    assert ip.plan_summary(plan) == "专属关键词 1 条 · 兜底话术 · AI 跟随全局"
    assert ip.has_custom_plan(reply_cfg, 7) and not ip.has_custom_plan(reply_cfg, "8")


def test_res_builds_records():
    assert ip._res("none", None, 0, "", False, matched=None, fallback_note="n") == {
        "action": "none", "reply": "", "rule": "", "kind": "text", "reason": "", "matched": None,
        "fallback_note": "n"}
