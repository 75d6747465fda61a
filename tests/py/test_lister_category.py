"""Lister category recognition against the fake gateway: the cache (account
and trimmed title; successes under an account only) counted in gateway
requests, and the completion of a template's category ids, row by row."""
import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
PICS = [{"url": "https://img/a.png", "width": 8, "height": 6}]


def guess(cat_id="1", name="A", channel="c1", tb="t1", confidence=0.9, candidates=()):
    values = [{"catId": c[0], "catName": c[1], "channelCatId": c[2], "tbCatId": c[3]} for c in candidates]
    return fm.success({"categoryPredictResult": {"catId": cat_id, "catName": name, "channelCatId": channel,
                                                 "tbCatId": tb, "confidence": confidence},
                       "cardList": [{"cardData": {"propertyId": "-10000", "valuesList": values}}]})


@pytest.fixture
def api(market):
    return ma.MarketApis(COOKIE)


@pytest.fixture
def lister():
    return L.Lister(ConfigStore())


def answer_id(reply):
    return reply.json["data"]["categoryPredictResult"]["catId"]


def asked(market):
    return len(market.gateway_requests(ma.RECOMMEND_API))


def test_cache_by_account_and_trimmed_title(market, api, lister):
    market.script(ma.RECOMMEND_API, guess(), guess(cat_id="2"), guess(cat_id="3"))
    first = lister.recommend_category("  点卡 ", PICS, "acc", api)
    assert first["cat_id"] == "1" and asked(market) == 1
    assert lister.recommend_category("点卡", [], "acc", api) == first and asked(market) == 1
    assert lister.recommend_category("点卡", [], "acc", None) == first  # served without a client
    assert list(lister._cat_cache) == ["acc|点卡"]
    assert lister.recommend_category("点卡", PICS, "", api)["cat_id"] == "2"
    assert lister.recommend_category("点卡", PICS, "", api)["cat_id"] == "3"
    assert asked(market) == 3 and list(lister._cat_cache) == ["acc|点卡"]
    assert market.gateway_requests(ma.RECOMMEND_API)[0].field("data").startswith('{"title":"  点卡 "')


def test_a_failure_is_not_cached(market, api, lister):
    market.script(ma.RECOMMEND_API, fm.success({"x": 1}), guess())
    failed = lister.recommend_category("t", PICS, "acc", api)
    assert failed["error"].startswith("类目识别返回为空: ") and len(failed["error"]) <= 200
    assert lister.recommend_category("t", PICS, "acc", api)["cat_id"] == "1"
    assert asked(market) == 2


def test_no_client(lister):
    assert lister.recommend_category("t", [], "acc") == {"error": "账号接口不可用"}


def ids(cat_id="", name="", channel="", tb=""):
    return {"cat_id": cat_id, "cat_name": name, "channel_cat_id": channel, "tb_cat_id": tb}


ROWS = [
    # template, recognition (None: not asked), result, log (level, text) or None
    (dict(cat_id=" 5 ", channel_cat_id=" c5 ", title="t"), None, ids("5", "", "c5"), None),
    (dict(title="t"), fm.success({"x": 1}), "error", None),
    (dict(cat_id="5", cat_name="五", title="t"), fm.success({"x": 1}), ids("5", "五"),
     ("WARNING", "类目渠道值补齐失败，仍按模板 catId=5 发布：类目识别返回为空: ")),
    (dict(channel_cat_id="old", title="t"), guess(), "R", None),
    (dict(cat_id=1, title="t"), guess(channel=""), dict(ids("1", "A", "", "t1"), confidence=0.9), None),
    (dict(cat_id="1", cat_name="自己", tb_cat_id="mine", title="t"), guess(tb=""),
     dict(ids("1", "自己", "c1", "mine"), confidence=0.9), None),
    (dict(cat_id="1", cat_name="A", title="t"), guess(cat_id="2", name="B", candidates=[("9", "A", "c9", "t9")]),
     ids("1", "A", "c9", "t9"), ("INFO", "模板类目 A 命中候选，按候选补齐渠道类目 c9（保留 catId=1）")),
    (dict(cat_id="1", title="t"), guess(cat_id="2", name="B", candidates=[("7", "X", "c7", "t7"),
                                                                           ("1", "Y", "c8", "")]),
     ids("1", "", "c8"), ("INFO", "模板类目 1 命中候选，按候选补齐渠道类目 c8（保留 catId=1）")),
    (dict(cat_id="1", cat_name="A", title="t"), guess(cat_id="2", name="B", candidates=[("7", "a", "c7", ""), ("01", "Z", "c0", "")]),
     "R", ("INFO", "模板类目 1/A 与 AI 识别 2/B 不一致且候选里无同名项，以识别结果为准（它才带闲鱼的渠道类目路径）")),
]


@pytest.mark.parametrize("tpl, answer, expected, log", ROWS)
def test_ensure_category_rows(market, api, lister, tpl, answer, expected, log):
    if answer is not None:
        market.script(ma.RECOMMEND_API, answer)
    before = dict(tpl)
    logs = CoreLog(LOG_FILE)
    out = lister.ensure_category(tpl, PICS, "", api)
    assert asked(market) == (0 if answer is None else 1)
    if expected == "R":
        assert out["cat_id"] == answer_id(answer) and "candidates" in out and "confidence" in out
    elif expected == "error":
        assert list(out) == ["error"] and out["error"].startswith("类目识别返回为空: ")
    else:
        assert out == expected and list(out)[:4] == ["cat_id", "cat_name", "channel_cat_id", "tb_cat_id"]
    assert tpl == before
    if log:
        level, text = log
        logs.wait(level, lambda t: t.startswith(text))


def test_ensure_without_a_client(lister):
    logs = CoreLog(LOG_FILE)
    assert lister.ensure_category({"cat_id": "5"}, []) == ids("5")
    logs.wait("WARNING", lambda t: t == "类目渠道值补齐失败，仍按模板 catId=5 发布：账号接口不可用")
    assert lister.ensure_category({"title": "t"}, []) == {"error": "账号接口不可用"}
    assert lister.ensure_category({"cat_id": "5", "channel_cat_id": "c"}, []) == ids("5", "", "c")
