"""app.reply_rules as the host sees it, through the fake host configuration
store; CPython (re, json, float, str.lower) is the reference wherever the
rules are defined by the host runtime's own behaviour."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import threading

import pytest

import app
from app.reply_rules import ReplyRules
from config_store import ConfigStore

HOST_DIR = pathlib.Path(__file__).resolve().parent / "host"
APP_PARENT = pathlib.Path(app.__file__).resolve().parent.parent


def rules_of(*entries, **reply):
    store = ConfigStore({"reply": {"rules": list(entries), **reply}})
    return store, ReplyRules(store)


def run_isolated(body, tmp_path, **env):
    """Runs `body` in a fresh interpreter (the clock's speed and the log file
    are fixed per process) and returns what it prints last, read as JSON, and
    the log it wrote."""
    log = tmp_path / "core.log"
    full_env = {k: v for k, v in os.environ.items() if k != "STALLHAND_TIME_SCALE"}
    full_env.update(PYTHONPATH=os.pathsep.join([str(HOST_DIR), str(APP_PARENT)]),
                    STALLHAND_LOG_FILE=str(log), STALLHAND_LOG_QUIET="1", **env)
    prelude = "import json, time\nfrom config_store import ConfigStore\nfrom app.reply_rules import ReplyRules\n"
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(body)], env=full_env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1]), (log.read_text("utf-8") if log.exists() else "")


# ---------------------------------------------------------------- rule set --

RULES = [
    {"keyword": "a", "reply": "off", "enabled": False},                       # 1
    {"keyword": "b", "reply": "off", "enabled": None},                        # 2
    {"keyword": "Hello", "reply": "hi"},                                      # 3: 规则3
    {"keyword": " 价格 ", "reply": " 十元 ", "name": "价格"},
    {"keyword": "^退款", "reply": "找客服", "regex": True, "name": "退款"},
    {"keyword": "发货", "reply": "ignored", "kind": "IMAGE", "image": " ship.png "},
    {"keyword": "图片", "reply": "", "kind": " image", "image": "x.png"},      # text rule without reply
    {"keyword": "照片", "reply": "has reply", "kind": "image"},               # image rule without image
    {"keyword": " \u3000 ", "reply": "blank keyword"},
    {"keyword": "(unclosed", "reply": "bad", "regex": True},
    {"keyword": "ÉCOLE", "reply": "school", "name": "   ", "kind": "FAQ"},
    {"keyword": "\\d{6,}", "reply": "number", "regex": 1, "name": "编号"},
    {"keyword": "z*", "reply": "anything", "regex": "yes", "name": "兜底"},
]


@pytest.mark.parametrize("text, expected", [
    ("say HELLO there", ("hi", "规则3", "text")),
    ("请问价格多少", ("十元", "价格", "text")),
    ("退款怎么弄", ("找客服", "退款", "text")),
    (" 退款怎么弄", ("anything", "兜底", "text")),          # the pattern sees the text as received
    ("什么时候发货", ("ship.png", "规则6", "image")),
    ("图片呢", ("anything", "兜底", "text")),
    ("照片呢", ("anything", "兜底", "text")),
    ("l'école", ("school", "   ", "faq")),
    ("订单１２３４５６", ("number", "编号", "text")),      # \d is any Unicode digit
    ("hello 价格", ("hi", "规则3", "text")),               # the earlier rule wins
    ("\u3000 ", ("anything", "兜底", "text")),             # only a pattern hits white space
    ("", None),
    (None, None),
])
def test_rules_against_texts(text, expected):
    _, rr = rules_of(*RULES)
    hit = rr.match_full(text)
    if expected is None:
        assert hit is None and rr.match(text) is None
    else:
        assert hit == dict(zip(("payload", "name", "kind"), expected))
        assert list(hit) == ["payload", "name", "kind"]
        assert rr.match(text) == expected[:2]


def test_compiled_set_and_signature():
    store, rr = rules_of(*RULES)
    assert rr._sig is None and rr._compiled == []
    rr.match_full("")  # an empty text still refreshes
    assert rr._sig == json.dumps(RULES, sort_keys=True, ensure_ascii=False)
    names = [c[2] for c in rr._compiled]
    assert names == ["规则3", "价格", "退款", "规则6", "   ", "编号", "兜底"]
    kw = rr._compiled[0]
    assert kw == ("hello", "hi", "规则3", False, "text")
    pattern = rr._compiled[2][0]
    assert pattern.pattern == "^退款" and rr._compiled[2][3] is True
    assert rr.store is store


@pytest.mark.parametrize("value", [
    [], [{"b": 1, "a": [1.0, 2, None, True]}], [{"中": "文", "x": "\x01\x7f\"\\"}],
    [{"f": 1e16, "g": 0.1, "n": float("nan"), "i": float("-inf"), "big": 2 ** 63}], "text", {"k": {"z": 1, "y": 2}},
])
def test_signature_is_the_hosts_sorted_json(value):
    assert ReplyRules._rules_signature(value) == json.dumps(value, sort_keys=True, ensure_ascii=False)


@pytest.mark.parametrize("before, after", [
    (1, 1.0), (1, True), (0, False), (0.0, -0.0), (float("nan"), float("nan")), ("a", "a"), ("a", "b"),
    ([1], (1,)), ({"a": 1, "b": 2}, {"b": 2, "a": 1}), ({"a": 1}, {"a": 1, "b": None}), (2 ** 63, 2 ** 63),
    (2 ** 63, 2 ** 63 - 1), (None, None), ("价", "价 "),
])
def test_signature_follows_the_hosts_json_text(before, after):
    store, rr = rules_of({"keyword": "k", "reply": "r", "x": before})
    rr.match_full("k")
    store.update({"reply": {"rules": [{"keyword": "k", "reply": "r", "x": after}]}})
    rr.match_full("k")
    assert rr._sig == json.dumps([{"keyword": "k", "reply": "r", "x": after}], sort_keys=True, ensure_ascii=False)


# Patterns are written in the host's dialect: the same verdict as re.search(p, t, re.I).
PATTERNS = [
    (r"^价格", ["价格多少", " 价格多少"]),
    (r"hello\Z", ["say hello", "say hello\n"]),
    (r"hello$", ["say hello\n", "hello world"]),
    (r"a\vb", ["a\vb", "a\nb"]),
    (r"\u4ef7\U00004EF7|\N{LATIN SMALL LETTER A}z", ["价价", "AZ", "a"]),
    (r"^x{,2}$", ["xx", "xxx", "X"]),
    (r"[[:alpha:]]", ["a", ":]"]),
    (r"[]a]+$", ["]a]", "b"]),
    (r"(?P<w>ab)(?P=w)", ["ABab", "abba"]),
    (r"\bprice\b", ["the PRICE is", "中price文", "prices"]),
    (r"\s+", ["a\u3000b", "a\x1cb", "ab", "a\u180eb"]),
    (r"[^\S]", ["a\u00a0b", "ab"]),
    (r"\w{2}", ["中文", "é!", "__"]),
    (r"σ|ǅ", ["Σ", "ǆ", "s"]),
    (r"(?i)KEY|(?-i:Case)", ["key", "case", "Case"]),
    (r"包邮吗?|多少钱", ["包邮", "多少钱呀", "钱"]),
    (r"a.b", ["a\nb", "axb"]),
    (r"(?s)a.b", ["a\nb"]),
    (r"(?m)^b", ["a\nb"]),
    (r"(?x) a b  # comment", ["ab", "a b"]),
    (r"(?<=价)格", ["价格", "格"]),
    (r"(?:a|b)++c", ["aabc", "aab"]),
]


@pytest.mark.filterwarnings("ignore::FutureWarning")  # "[[" is a nested-set warning in the host
@pytest.mark.parametrize("pattern, texts", PATTERNS)
def test_patterns_agree_with_the_host(pattern, texts):
    _, rr = rules_of({"keyword": pattern, "reply": "r", "regex": True})
    for text in texts:
        expected = re.search(pattern, text, re.I) is not None
        assert (rr.match_full(text) is not None) == expected, (pattern, text)


@pytest.mark.parametrize("pattern", ["(", "[a", "a{2,1}", "\\", "*a", "a**", "\\u12", "\\N{NO SUCH}", "(?P<a>x)(?P<a>y)"])
def test_patterns_the_host_rejects_are_skipped(pattern):
    with pytest.raises(re.error):
        re.compile(pattern, re.I)
    _, rr = rules_of({"keyword": pattern, "reply": "bad", "regex": True}, {"keyword": "ok", "reply": "fine"})
    assert rr.match_full("ok") == {"payload": "fine", "name": "规则2", "kind": "text"}
    assert len(rr._compiled) == 1


@pytest.mark.parametrize("keyword, text", [
    ("HELLO", "hello"), ("straße", "STRASSE"), ("straße", "STRAẞE"), ("İstanbul", "İSTANBUL"),
    ("ΣΑΣ", "σας"), ("ﬀ", "FF"), ("Ǆ", "ǆ"), ("价格", "请问价格多少"), (" 价格\u3000", "价格"),
    ("a b", "A  B"), ("x", "\u200bx"), ("ǰ", "J̌"),
])
def test_keywords_fold_like_the_host(keyword, text):
    _, rr = rules_of({"keyword": keyword, "reply": "r"})
    expected = keyword.strip().lower() in text.strip().lower()
    assert (rr.match_full(text) is not None) == expected, (keyword, text)


def test_rebuild_and_warnings_follow_the_signature(tmp_path):
    result, log = run_isolated("""
        bad = {"keyword": "([", "reply": "x", "regex": True, "name": "坏"}
        store = ConfigStore({"reply": {"rules": [bad, {"keyword": "ok", "reply": "fine"}]}})
        rr = ReplyRules(store)
        seen = []
        for _ in range(3):
            seen.append(rr.match_full("ok")["payload"])
        # members of one entry reordered: same signature, no rebuild
        store.update({"reply": {"rules": [dict(reversed(list(bad.items()))), {"reply": "fine", "keyword": "ok"}]}})
        rr.match_full("ok")
        # a change of an entry the rules never read rebuilds and warns again
        store.update({"reply": {"rules": [bad, {"keyword": "ok", "reply": "fine"}, {"enabled": False, "x": 1}]}})
        rr.match_full("ok"); rr.match_full("ok")
        # a runaway pattern on a long message: a warning, no hit, the next rule still answers
        store.update({"reply": {"rules": [{"keyword": "(a+)+$", "reply": "evil", "regex": True, "name": "慢"},
                                          {"keyword": "aaa", "reply": "plain"}]}})
        t0 = time.monotonic()
        hit = rr.match_full("a" * 100_000 + "!")
        print(json.dumps({"seen": seen, "hit": hit, "secs": time.monotonic() - t0}))
    """, tmp_path)
    assert result["seen"] == ["fine"] * 3
    assert result["hit"] == {"payload": "plain", "name": "规则2", "kind": "text"}
    assert result["secs"] < 5
    warnings = [line.split(" | ", 2)[2] for line in log.splitlines() if "| WARNING |" in line]
    assert len(warnings) == 3, log
    assert warnings[0].startswith("规则[坏] 正则无效(") and warnings[0].endswith(")，已跳过")
    assert warnings[1] == warnings[0]
    assert warnings[2] == "规则[慢] 匹配异常: match limit exceeded"


def test_malformed_rules_fail_every_call_until_corrected():
    store, rr = rules_of({"keyword": "ok", "reply": "fine"})
    assert rr.match_full("ok")["payload"] == "fine"
    good_sig = rr._sig
    for bad in ([{"keyword": "ok", "reply": "fine"}, "a text entry"], {"keyword": "ok"}, 7, "abc"):
        store.update({"reply": {"rules": bad}})
        for text in ("ok", ""):
            with pytest.raises(TypeError):
                rr.match_full(text)
            with pytest.raises(TypeError):
                rr.match(text)
        assert rr._sig == good_sig
    for empty in (None, 0, "", {}):
        store.update({"reply": {"rules": empty}})
        assert rr.match_full("ok") is None and rr._sig == "[]"


def test_store_failures_reach_the_caller_as_the_hosts_own_error():
    store, rr = rules_of({"keyword": "ok", "reply": "fine"})
    store.fail_calls = True
    for call in (lambda: rr.match_full("ok"), lambda: rr.check_reply("A", "x"), lambda: rr.commit_reply("A", "x"),
                 lambda: rr.should_reply("A", "x"), rr._refresh):
        with pytest.raises(RuntimeError, match=r"^config store unavailable \(section\)$"):
            call()
    store.fail_calls = False
    assert rr.match_full("ok")["payload"] == "fine"
    assert rr._cooldown == {} and rr._recent == {}


# ---------------------------------------------------------------- the gate --

def host_secs(v, default):
    try:
        x = float(v)
    except (TypeError, ValueError):
        return float(default)
    return x if x >= 0 else float(default)


class Floaty:
    def __float__(self):
        return 4.5


@pytest.mark.parametrize("value", [
    None, 2, 2.5, "2", " 2.5\u3000", "1_0", "１２", b"3", "nan", "inf", "-inf", "Infinity", "-1", -0.0, 0,
    True, [], {}, "abc", "", Floaty(), float("nan"), bytearray(b"7"), "0x10",
])
def test_secs_reads_like_the_hosts_float(value):
    got = ReplyRules._secs(value, 1.5)
    want = host_secs(value, 1.5)
    assert type(got) is float
    assert got == want or (got != got and want != want)


def test_secs_lets_other_errors_through():
    with pytest.raises(OverflowError):
        ReplyRules._secs(10 ** 400, 1.5)
    store, rr = rules_of(cooldown_seconds=10 ** 400)
    with pytest.raises(OverflowError):
        rr.check_reply("A", "x")


def test_gate_state_and_one_step_form():
    store, rr = rules_of()
    with pytest.raises(AttributeError):
        rr._replay_until
    assert rr.replay_window_left() == 0.0
    assert rr.check_reply("A", None) == (True, "", 0.0)
    assert rr.should_reply("A", "  hello ") is True
    assert rr.should_reply("A", "hello") is False
    assert list(rr._recent) == [("A", "hello")] and list(rr._cooldown) == ["A"]
    for nothing in (0, -5, "soon", None, float("nan")):
        rr.open_replay_window(nothing)
    with pytest.raises(AttributeError):
        rr._replay_until
    rr.open_replay_window(seconds="100")
    assert 99 < rr.replay_window_left() <= 100
    rr.open_replay_window(30)
    assert 99 < rr.replay_window_left() <= 100
    rr.open_replay_window()
    assert 119 < rr.replay_window_left() <= 120
    assert rr._replay_until > 0


class NoTruth:
    """A message whose truth cannot be told: bool() raises the host's own error."""
    def __bool__(self):
        raise ValueError("no truth here")


@pytest.mark.parametrize("call", ["check_reply", "commit_reply", "should_reply"])
def test_a_message_whose_truth_raises_gives_the_hosts_own_error(call):
    store, rr = rules_of()
    with pytest.raises(ValueError, match="^no truth here$"):
        getattr(rr, call)("A", NoTruth())
    assert rr._recent == {} and rr._cooldown == {}


def test_gate_settings_are_read_from_the_store_on_every_call():
    store, rr = rules_of({"keyword": "k", "reply": "r"}, cooldown_seconds="Infinity")
    ok, reason, wait = rr.check_reply("never seen", "x")
    assert (ok, reason, wait) == (False, "cool", float("inf"))
    store.update({"reply": {"cooldown_seconds": 0, "dedupe_seconds": 0}})
    rr.commit_reply("A", "x")
    assert rr.check_reply("A", "x") == (True, "", 0.0)
    store.update({"reply": {"dedupe_seconds": "not a number"}})  # falls back to 8.0
    ok, reason, wait = rr.check_reply("A", "x")
    assert (ok, reason) == (False, "dup") and 7.5 < wait <= 8.0


# (seconds after the reply to "hello" in A, window open, cid, text, reason, the window the wait counts down)
TIMELINE = [
    (0.5, False, "A", "anything", "cool", 1.5),
    (4.0, False, "A", "hello", "dup", 8.0),
    (4.0, False, "A", " hello\u3000", "dup", 8.0),
    (4.0, False, "A", "Hello", "", None),
    (4.0, False, "B", "hello", "", None),
    (12.0, False, "A", "hello", "", None),
    (4.0, True, "A", "hello", "replay", 60.0),
    (30.0, True, "A", "hello", "replay", 60.0),
    (30.0, False, "A", "hello", "", None),
]


def test_gate_timeline_on_a_fast_clock(tmp_path):
    scale = 20.0
    results, _ = run_isolated(f"""
        import threading
        S = {scale}
        TIMELINE = {TIMELINE!r}
        out = [None] * len(TIMELINE)
        def row(i, at, replay, cid, text):
            rr = ReplyRules(ConfigStore({{"reply": {{}}}}))
            if replay:
                rr.open_replay_window(600)
            a0 = time.monotonic(); rr.commit_reply("A", "hello"); a1 = time.monotonic()
            while time.monotonic() < a1 + at / S:
                time.sleep(0.002)
            b0 = time.monotonic(); v = rr.check_reply(cid, text); b1 = time.monotonic()
            # the scaled clock runs S times real time: bounds of the gap it saw
            out[i] = [list(v), (b0 - a1) * S, (b1 - a0) * S]
        threads = [threading.Thread(target=row, args=(i, at, rp, cid, text))
                   for i, (at, rp, cid, text, _, _) in enumerate(TIMELINE)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps(out))
    """, tmp_path, STALLHAND_TIME_SCALE=str(scale))
    decided = 0
    for (at, replay, cid, text, reason, window), ((ok, got_reason, wait), gap_lo, gap_hi) in zip(TIMELINE, results):
        thresholds = [1.5, 8.0] + ([60.0] if replay else [])
        if any(gap_lo < th <= gap_hi for th in thresholds):
            continue  # the machine stalled across a boundary; this row cannot tell
        decided += 1
        assert (ok, got_reason) == (reason == "", reason), (at, cid, text)
        if window is None:
            assert wait == 0.0
        else:
            assert window - gap_hi - 1e-6 <= wait <= window - gap_lo + 1e-6, (at, text, wait)
    assert decided >= len(TIMELINE) - 2


def test_pruning_from_2001_entries(tmp_path):
    recent, _ = run_isolated("""
        S = 200.0
        rr = ReplyRules(ConfigStore({"reply": {"dedupe_seconds": 100}}))   # keeps 200 s
        for i in range(2000):
            rr.commit_reply("A", f"m{i}")
        sizes = [len(rr._recent)]
        time.sleep(121 / S)
        rr.commit_reply("A", "after 121 s")    # 2001 entries, none 200 s old
        sizes.append(len(rr._recent))
        time.sleep(80 / S)
        rr.commit_reply("A", "after 201 s")    # the first 2000 are now over 200 s old
        sizes.append(len(rr._recent))
        print(json.dumps(sizes))
    """, tmp_path, STALLHAND_TIME_SCALE="200")
    assert recent == [2000, 2001, 2]
    cooldown, _ = run_isolated("""
        S = 20000.0
        rr = ReplyRules(ConfigStore({"reply": {}}))
        for i in range(2001):
            rr.commit_reply(f"c{i}", "x")
        sizes = [len(rr._cooldown)]            # 2001 young entries stay
        time.sleep(3601 / S)
        rr.commit_reply("fresh", "x")
        sizes.append(len(rr._cooldown))
        print(json.dumps(sizes))
    """, tmp_path, STALLHAND_TIME_SCALE="20000")
    assert cooldown == [2001, 1]


def test_threads_check_commit_and_match_at_once():
    store, rr = rules_of({"keyword": "k", "reply": "r"}, cooldown_seconds=0, dedupe_seconds=3600)
    errors = []
    committed = []

    def worker(n):
        try:
            for i in range(300):
                cid, text = f"c{i % 20}", f"m{i}"
                ok, reason, wait = rr.check_reply(cid, text)
                if ok:
                    rr.commit_reply(cid, text)
                    committed.append((cid, text))
                else:
                    assert reason in ("dup", "cool") and wait > 0  # "cool": another thread stamped after our clock read
                hit = rr.match_full(f"k{n}")
                assert hit is None or hit["name"] == "规则1"
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    def editor():
        for i in range(200):
            store.update({"reply": {"rules": [{"keyword": "k", "reply": f"r{i}", "regex": i % 2 == 0}]}})

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)] + [threading.Thread(target=editor)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert set(committed) == {(f"c{i % 20}", f"m{i}") for i in range(300)}
    assert len(rr._recent) == 300
