"""app.reviewer as the host sees it: the real MarketApis against the fake
gateway, the fake host modules (config store, notifier, event store), ticks
called directly where the loop's timing is not the subject. The scheduler
thread itself is in test_reviewer_loop.py (cases with the sped-up clock)."""
import json
import sys

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import market_apis as ma  # noqa: E402
from app import reviewer as rv  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from event_store import EventStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import sold_orders  # noqa: E402
import notifier  # noqa: E402

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
REFUSED = fm.ret("FAIL_BIZ_RATE_CLOSED::评价已关闭")
REFUSED_TEXT = "闲鱼拒绝了这次请求：评价已关闭［FAIL_BIZ_RATE_CLOSED］"
LIVE = {"enabled": True, "dry_run": False, "delay_seconds": 0}


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


@pytest.fixture
def host():
    notifier.reset()
    yield
    notifier.reset()


def make(doc=None, with_apis=True, store=True):
    """A reviewer over a fresh store; stopped, so that polish pauses are cut short."""
    r = rv.Reviewer(ConfigStore(doc or {}), store=EventStore() if store else None)
    if with_apis:
        r.attach_apis(ma.MarketApis(COOKIE))
    r.stop()
    return r


def rate_data(market):
    return [fm.data_of(rec) for rec in market.gateway_requests(ma.RATE_API)]


def notices():
    return notifier.of("notify")


# ------------------------------------------------------------ object --

def test_instance_constants_and_status_after_construction(host):
    assert rv.DEFAULT_REVIEW == {"enabled": False, "dry_run": True, "delay_seconds": 120, "rating": 5,
                                 "content": "不错的买家，交易愉快", "content_pool": []}
    assert rv.DEFAULT_POLISH == {"enabled": False, "hour": 10, "minute": 0, "item_ids": [], "max_per_day": 0,
                                 "interval_seconds": 30}
    assert rv.POLL_INTERVAL == 60.0 and isinstance(rv.POLL_INTERVAL, float)
    store, state, events = ConfigStore({}), object(), EventStore()
    r = rv.init_reviewer(store, state=state, store=events)
    assert rv.get_reviewer() is r
    assert (r.config, r.state, r.store) == (store, state, events)
    assert list(r.status().items()) == [
        ("review_enabled", False), ("review_dry_run", True), ("pending", 0), ("done", 0),
        ("polish_enabled", False), ("polish_last_day", ""), ("polish_count_today", 0)]
    assert (r._pending, r._done, r._polished, r._last_polish_day, r._polish_count_today) == ({}, set(), {}, "", 0)


def test_the_shipper_queues_into_the_module_instance(monkeypatch):
    from app import shipper as sm
    from state import RuntimeState
    monkeypatch.setitem(sys.modules, "app.reviewer", rv)  # the shipper's tests may have hidden it
    r = rv.init_reviewer(ConfigStore({"review": {"delay_seconds": 5}}))
    s = sm.Shipper(ConfigStore({}), lambda *a: None, RuntimeState())
    raw = json.dumps({"1": "c1@goofish", "3": {"redReminder": "交易成功", "orderId": "3300000009",
                                               "itemId": "712345678"}}, ensure_ascii=False)
    s.on_order_event("交易成功", "c1", "cid1", raw)
    entry = r._pending["3300000009"]
    assert (entry["order_id"], entry["item_id"], entry["buyer_id"], entry["raw"]) == (
        "3300000009", "712345678", "c1", raw)


class ListStore(ConfigStore):
    def section(self, name):
        return [1, 2]


@pytest.mark.parametrize("store, key, expected", [
    (ConfigStore({"review": {"rating": 3, "mine": 1}}), "review", {**rv.DEFAULT_REVIEW, "rating": 3, "mine": 1}),
    (ConfigStore({"review": {"dry_run": None}}), "review", {**rv.DEFAULT_REVIEW, "dry_run": None}),
    (ConfigStore({"listing": {"hour": 7, "x": "y"}}), "listing", {**rv.DEFAULT_POLISH, "hour": 7, "x": "y"}),
    (ConfigStore({"polish": {"enabled": "false"}}), "polish", {**rv.DEFAULT_POLISH, "enabled": "false"}),
    ("raising", "review", rv.DEFAULT_REVIEW),
    (ListStore({}), "review", rv.DEFAULT_REVIEW),
], ids=["review-overlay", "stored-null", "other-key", "text-false", "raising-store", "list-answer"])
def test_cfg(store, key, expected):
    if store == "raising":
        store = ConfigStore({"review": {"rating": 1}})
        store.fail_calls = True
    r = rv.Reviewer(store)
    got = r.cfg(key)
    assert got == expected and list(got) == list(expected)
    got["rating"] = 99
    assert rv.DEFAULT_REVIEW["rating"] == 5


def test_switch_truth_and_dry_run_null():
    r = rv.Reviewer(ConfigStore({"review": {"enabled": "false", "dry_run": None}, "polish": {"enabled": 0}}))
    s = r.status()
    assert (s["review_enabled"], s["review_dry_run"], s["polish_enabled"]) == (True, False, False)


def test_providers(market, logs):
    r = make(with_apis=False)
    fixed, fresh = ma.MarketApis(COOKIE), ma.MarketApis(COOKIE)
    assert r._apis_for({}) is None
    r.attach_apis(fixed)
    assert r._apis_for({}) is fixed
    r.attach_client_provider(lambda: fresh)
    assert r._apis_for({}) is fresh
    r.attach_client_provider(lambda: None)
    assert r._apis_for({}) is fixed

    def boom():
        raise RuntimeError("账号池空")
    for provider, text in [(boom, "账号池空"), (lambda: 42, "MarketApis"), (lambda acc: (fresh, "A"), "argument")]:
        r.attach_client_provider(provider)
        assert r._apis_for({}) is fixed
        assert text in logs.wait("WARNING", lambda t: t.startswith("获取账号接口失败: "))[-1]
    with pytest.raises(TypeError):
        r.attach_apis("not a client")
    r.attach_apis(None)
    r.attach_client_provider(None)
    assert r._apis_for({}) is None


# -------------------------------------------------------------- queue --

@pytest.mark.parametrize("delay, shown", [(-30, 0), (90.7, 90), ("45", 45), (None, 0), ("", 0), (0, 0)])
def test_enqueue_delay(delay, shown, logs):
    r = make({"review": {"delay_seconds": delay}}, with_apis=False)
    r.enqueue_review(order_id="61", item_id="", raw_text="x" * 2500)
    assert logs.wait("INFO", lambda t: t.startswith("评价入队"))[-1] == f"评价入队: order=61 item=- 延迟 {shown}s"
    entry = r._pending["61"]
    assert list(entry) == ["key", "order_id", "item_id", "buyer_id", "due_ts", "tries", "raw"]
    assert (entry["key"], entry["tries"], len(entry["raw"])) == ("61", 0, 2000)


@pytest.mark.parametrize("delay, error", [("abc", ValueError), ([1], TypeError), (float("inf"), OverflowError)])
def test_enqueue_delay_that_int_refuses(delay, error):
    r = make({"review": {"delay_seconds": delay}}, with_apis=False)
    with pytest.raises(error):
        r.enqueue_review("62")
    assert r._pending == {}


def test_enqueue_keys_and_duplicates(logs):
    r = make(with_apis=False)
    r.enqueue_review("", item_id="", buyer_id="b")
    r.enqueue_review("", item_id="7001")
    r.enqueue_review("9001", item_id="7001")
    r.enqueue_review("9001", item_id="other")
    assert list(r._pending) == ["7001", "9001"]
    r._finish("9001", True)
    r.enqueue_review("9001")
    assert list(r._pending) == ["7001"] and r._done == {"9001"}
    assert len(logs.at("INFO")) == 2


def test_dry_run_logs_records_and_sends_nothing(market, host, logs):
    r = make({"review": {"enabled": True, "delay_seconds": 0}})
    r.enqueue_review(order_id="9001", item_id="7001")
    r._tick_review()
    assert market.gateway_requests() == [] and notices() == []
    assert "[演练] 准备评价 order=9001 item=7001 内容='不错的买家，交易愉快'（未真实提交）" in logs.at("INFO")
    assert [(e["kind"], e["level"], e["title"], e["content"], e["account_id"]) for e in r.store.events] == [
        ("review", "info", "自动评价", "演练模式未提交", "")]
    assert r._done == {"9001"} and r._pending == {}


def test_switch_off_leaves_due_entries_alone(market):
    r = make({"review": {"enabled": 0, "delay_seconds": 0}})
    r.enqueue_review("9001")
    r._tick_review()
    assert list(r._pending) == ["9001"] and market.gateway_requests() == []


def test_no_client_finishes_with_a_warn_event(host):
    r = make({"review": {"enabled": True, "delay_seconds": 0}}, with_apis=False)
    r.enqueue_review("9001")
    r._tick_review()
    assert r._done == {"9001"} and notices() == []
    assert [(e["level"], e["content"]) for e in r.store.events] == [("warn", "账号凭证不可用")]
    assert r.run_review_now("9001") == {"error": "账号凭证不可用"}


def test_live_review_request_and_notice(market, host):
    r = make({"review": {**LIVE, "rating": "4", "content_pool": ["好评A"]}})
    r.enqueue_review(order_id="9001", item_id="7001", buyer_id="b1", raw_text="交易成功")
    r._tick_review()
    r._tick_review()
    assert rate_data(market) == [{"orderId": "9001", "rateType": 1, "rateStar": 4, "rateContent": "好评A",
                                  "anony": False, "itemId": "7001"}]
    assert notices() == [("review_ok", "评价成功", "订单 9001\n商品 7001\n内容：好评A", "info")]
    assert notifier.calls[-1][2] == {"dedupe_key": "review_ok:9001"}
    assert r._done == {"9001"} and r.store.events == []


@pytest.mark.parametrize("rating, star", [(0, 5), (None, 5), ("4", 4), (3.9, 3)])
def test_rating_sent(rating, star, market):
    r = make({"review": {**LIVE, "rating": rating, "content": ""}})
    r.enqueue_review("9001")
    r._tick_review()
    (data,) = rate_data(market)
    assert (data["rateStar"], data["rateContent"]) == (star, "不错的买家，交易愉快")


def test_unreadable_rating_keeps_the_entry(market, logs):
    r = make({"review": {**LIVE, "rating": "five"}})
    r.enqueue_review("9001")
    r._tick_review()
    assert rate_data(market) == [] and r._pending["9001"]["tries"] == 0
    assert logs.wait("WARNING", lambda t: t.startswith("评价执行异常: "))
    with pytest.raises(ValueError):
        r.run_review_now("9001")


def test_two_rejections_then_success(market, host, logs):
    market.script(ma.RATE_API, REFUSED, REFUSED)
    r = make({"review": LIVE})
    r.enqueue_review(order_id="9001", item_id="")
    first_due = r._pending["9001"]["due_ts"]
    for n in (1, 2):
        r._do_review(r._pending["9001"])
        assert r._pending["9001"]["tries"] == n and r._pending["9001"]["due_ts"] >= first_due + 300
    r._tick_review()  # not due again yet
    assert len(rate_data(market)) == 2
    r._do_review(r._pending["9001"])
    assert [t for t in logs.at("INFO") if t.startswith("评价失败")] == [
        "评价失败，5 分钟后重试（第 1 次）", "评价失败，5 分钟后重试（第 2 次）"]
    assert notices() == [("review_ok", "评价成功", "订单 9001\n商品 -\n内容：不错的买家，交易愉快", "info")]
    assert r._done == {"9001"}


def test_three_rejections_give_up(market, host, logs):
    market.route(ma.RATE_API, lambda rec: REFUSED)
    r = make({"review": LIVE})
    r.enqueue_review("9001", item_id="7001")
    for _ in range(3):
        r._do_review(r._pending["9001"])
    assert len(rate_data(market)) == 3 and r._done == {"9001"}
    assert notices() == [("review_fail", "评价失败", "订单 9001\n原因：" + REFUSED_TEXT, "warn")]
    assert notifier.calls[-1][2] == {"dedupe_key": "review_fail:9001"}
    assert [(e["level"], e["content"]) for e in r.store.events] == [("warn", REFUSED_TEXT)]
    assert f"评价失败(已放弃): order=9001 {REFUSED_TEXT}" in logs.at("WARNING")
    assert r.run_review_now("9001") == {"error": REFUSED_TEXT}


def test_a_review_that_may_have_arrived_is_never_sent_again(market, host, logs):
    market.route(ma.RATE_API, lambda rec: fm.html())  # an answer that cannot be read
    r = make({"review": LIVE})
    r.enqueue_review("9001", item_id="7001")
    r._do_review(r._pending["9001"])
    assert len(rate_data(market)) == 1 and r._done == {"9001"} and "9001" not in r._pending
    ((kind, title, _, level),) = notices()
    assert (kind, title, level) == ("review_fail", "评价失败", "warn")


def test_item_only_entry_whose_order_is_found(market, host):
    book = sold_orders.install(market, sold_orders.SoldOrderBook())
    book.add("5550001", item_id="7001")
    book.add("5550002", item_id="8002")
    r = make({"review": LIVE})
    r.enqueue_review(order_id="", item_id="7001")
    r._tick_review()
    assert [(d["orderId"], d["itemId"]) for d in rate_data(market)] == [("5550001", "7001")]
    assert book.list_asks[0]["pageNumber"] == 1 and book.list_asks[0]["rowsPerPage"] == 20
    assert notifier.calls[-1][2] == {"dedupe_key": "review_ok:5550001"}
    assert r._done == {"7001"}
    assert r.run_review_now("", "7001") == {"ok": True, "order_id": "5550001", "content": "不错的买家，交易愉快"}
    assert r._done == {"7001"} and r._pending == {}


def test_item_only_entry_never_found(market, host, logs):
    book = sold_orders.install(market, sold_orders.SoldOrderBook())
    book.add("5550002", item_id="8002")
    r = make({"review": LIVE})
    r.enqueue_review(order_id="", item_id="7001")
    for _ in range(3):
        r._do_review(r._pending["7001"]) if "7001" in r._pending else None
    assert book.list_calls == 3 and rate_data(market) == [] and notices() == []
    assert logs.at("INFO").count("评价延后：暂未拿到 orderId，5 分钟后重试") == 2
    assert [(e["level"], e["content"]) for e in r.store.events] == [("warn", "无法确定 orderId")]
    assert r.run_review_now("", "7001") == {"error": "无法确定 orderId，请手动填入"}


def test_a_raising_notifier_never_resubmits(market, host, logs):
    notifier.fail_calls = {"notify"}
    r = make({"review": LIVE})
    r.enqueue_review("9001", item_id="7001")
    for _ in range(3):
        r._tick_review()
    assert len(rate_data(market)) == 1 and r._done == {"9001"} and r._pending == {}
    assert len([t for t in logs.at("WARNING") if t.startswith("通知发送失败")]) == 1


def test_a_failing_event_store_changes_nothing():
    r = make({"review": {"enabled": True, "delay_seconds": 0}})
    r.store.fail_calls = True
    r.enqueue_review("9001")
    r._tick_review()
    assert r._done == {"9001"} and r.store.events == []


def test_a_store_that_fails_once_leaves_the_review_to_the_next_tick(market, host, logs):
    """The review step's own read of the section fails: the review is neither
    rehearsed (the default dry run) nor counted as a try; the next tick
    submits it."""
    r = make({"review": LIVE})
    r.enqueue_review("9001", item_id="7001")
    r.config.fail_once("section", skip=1)   # the switch reads; the step's read fails
    r._tick_review()
    assert rate_data(market) == [] and r._done == set() and r._pending["9001"]["tries"] == 0
    assert r.store.events == [] and not [t for t in logs.at("INFO") if t.startswith("[演练]")]
    assert logs.wait("WARNING", lambda t: t.startswith("评价执行异常: ") and "config store unavailable" in t)
    r._tick_review()
    assert [d["orderId"] for d in rate_data(market)] == ["9001"] and r._done == {"9001"}


@pytest.mark.parametrize("review, sent", [
    ({"content_pool": [None, "", "  ", {"a": 1}, ["x"], True, "好评A"]}, "好评A"),
    ({"content_pool": [None, "  "], "content": "文字好评"}, "文字好评"),
    ({"content_pool": [5]}, "5"),
    ({"content": {"a": 1}}, "不错的买家，交易愉快"),
    ({"content": "   "}, "不错的买家，交易愉快"),
], ids=["odd-entries-skipped", "no-usable-entry", "number", "content-map", "content-blank"])
def test_odd_review_texts_never_reach_the_buyer(review, sent, market):
    """A review cannot be withdrawn: a hand-edited pool entry or content that
    is no text ("None", "{'a': 1}", blanks) is never what gets submitted."""
    for _ in range(10):
        market.reset()
        r = make({"review": {**LIVE, **review}})
        r.enqueue_review("9001")
        r._tick_review()
        (data,) = rate_data(market)
        assert data["rateContent"] == sent


def test_manual_review(market):
    r = make({"review": {"dry_run": True}})
    assert r.run_review_now("", "") == {"error": "缺少订单号或商品 ID"}
    assert r.run_review_now("", "7001") == {"dry_run": True, "order_id": "", "content": "不错的买家，交易愉快",
                                            "note": "演练模式，未真实提交"}
    assert market.gateway_requests() == []
    r.config.update({"review": {"dry_run": False, "content_pool": ["甲", "乙"]}})
    res = r.run_review_now("9001", "7001")
    assert res["ok"] is True and res["order_id"] == "9001" and res["content"] in ("甲", "乙")
    assert r._pending == {} and r._done == set()


def test_pick_content():
    r = make(with_apis=False)
    assert {r._pick_content({"content_pool": ["a", "b"]}) for _ in range(60)} == {"a", "b"}
    assert r._pick_content({"content_pool": [7]}) == "7"
    assert r._pick_content({"content_pool": "xyz", "content": "c"}) == "c"
    assert r._pick_content({"content_pool": [], "content": ""}) == "不错的买家，交易愉快"


# --------------------------------------------------------------- walk --

ORDERS = {"module": {"items": [{"orderId": 101, "itemId": 555}, {"orderId": 102, "itemId": 777}]}}


@pytest.mark.parametrize("node, item_id, expected", [
    (ORDERS, "777", ["102"]),
    (ORDERS, "555", ["101"]),
    (ORDERS, 777, ["102"]),
    ({"summary": {"id": "x1", "count": 2}, "items": [{"orderId": "103", "itemId": "777"}]}, "777", ["103"]),
    ({"orderId": "1", "itemId": "", "sub": [{"orderId": "2", "itemId": "777"}]}, "777", ["2"]),
    ({"orderId": "1", "itemId": "555", "sub": [{"bizOrderId": "2", "itemId": "777"}]}, "777", ["2"]),
    ({"orderId": "9", "bizOrderId": "8", "itemId": "777"}, "777", ["9"]),
    ({"orderId": "", "bizOrderId": "8", "itemId": "777"}, "777", ["8"]),
    (ORDERS, "", []),
    ({"error": "闲鱼拒绝了这次请求"}, "777", []),
    ([{"id": 5, "itemId": 777.0}, {"id": 6, "itemId": 777}], "777", ["6"]),
    ({"a": [{"b": 1}], "itemId": "777"}, "777", []),
], ids=["second", "first", "numeric-sought", "no-item-id-passed-over", "empty-item-id-passed-over",
        "other-item-nested", "orderId-first", "bizOrderId", "empty-sought", "error-record", "list-top",
        "no-order-key"])
def test_walk_order(node, item_id, expected):
    found = []
    rv.Reviewer._walk_order(node, item_id, found)
    assert found == expected


def test_walk_order_keeps_an_earlier_find_and_bounds_its_depth():
    found = ["x"]
    rv.Reviewer._walk_order(ORDERS, "777", found)
    assert found == ["x"]
    deep = {"orderId": "1", "itemId": "777"}
    for _ in range(700):
        deep = [deep]
    with pytest.raises((ValueError, TypeError)):
        rv.Reviewer._walk_order(deep, "777", [])


def test_guess_order_id(market):
    r = make(with_apis=False)
    apis = ma.MarketApis(COOKIE)
    assert r._guess_order_id(apis, "") == "" and market.gateway_requests() == []
    market.script(ma.ORDER_LIST_API, fm.ret("FAIL_BIZ_X::拒绝"), fm.success(ORDERS), fm.success([1, 2]))
    assert r._guess_order_id(apis, "777") == ""
    assert r._guess_order_id(apis, "777") == "102"
    assert r._guess_order_id(apis, "777") == ""


# ------------------------------------------------------------- polish --

def polished(market):
    return [fm.data_of(rec)["itemId"] for rec in market.gateway_requests(ma.POLISH_API)]


def polish_doc(**kw):
    return {"polish": {"enabled": True, "hour": 0, "minute": 0, **kw}}


@pytest.mark.parametrize("cap, replies, calls, ok, failed, level", [
    (2, [], 2, 2, 0, "info"),
    (2, [fm.ret("FAIL_BIZ_P::失败")], 3, 2, 1, "warn"),
    (-1, [], 0, 0, 0, None),
], ids=["all-succeed", "failure-success-success", "negative"])
def test_polish_cap(cap, replies, calls, ok, failed, level, market, host, logs):
    market.script(ma.POLISH_API, *replies)
    r = make(polish_doc(item_ids=["1", "2", "3", "4", "5"], max_per_day=cap))
    r._tick_polish()
    assert polished(market) == ["1", "2", "3", "4", "5"][:calls]
    day = r._last_polish_day
    assert r._polished == {day: {"__done__"}} and r._polish_count_today == ok
    if cap != 0 and calls < 5:
        assert f"擦亮达到当日上限 {cap}，停止" in logs.at("INFO")
    assert f"擦亮完成：成功 {ok} / 失败 {failed}" in logs.at("INFO")
    if level is None:
        assert notices() == []
    else:
        assert notices() == [("polish", "商品擦亮完成", f"成功 {ok} 个，失败 {failed} 个\n商品：1, 2, 3, 4, 5", level)]
        assert notifier.calls[-1][2] == {"dedupe_key": "polish:" + day}
    r._tick_polish()
    assert len(polished(market)) == calls


def test_polish_skip_marker(market, logs):
    r = make(polish_doc(item_ids=["", "  "]))
    r._tick_polish()
    assert list(r._polished.values()) == [{"__skip__"}]
    assert logs.at("INFO") == ["擦亮已跳过：未配置商品 ID"]
    r.config.update({"polish": {"item_ids": ["1"]}})
    r._tick_polish()
    assert polished(market) == []
    assert r.run_polish_now() == {"results": [{"item_id": "1", "ok": True, "error": ""}]}


def test_polish_without_a_client_warns_every_pass(market, logs):
    r = make(polish_doc(item_ids=["1"]), with_apis=False)
    r._tick_polish()
    r._tick_polish()
    assert logs.at("WARNING") == ["擦亮已跳过：账号凭证不可用"] * 2 and r._polished == {}
    r.attach_apis(ma.MarketApis(COOKIE))
    r._tick_polish()
    assert polished(market) == ["1"]


def test_a_store_that_fails_once_never_costs_the_day(market, logs):
    """The tick's read of the section fails after the switch said on: no
    marker is set (an empty list would have set "__skip__"), the next pass
    polishes."""
    r = make(polish_doc(item_ids=["712345678"]))
    r.config.fail_once("section", skip=1)
    with pytest.raises(RuntimeError, match="config store unavailable"):
        r._tick_polish()
    assert r._polished == {} and "擦亮已跳过：未配置商品 ID" not in logs.at("INFO")
    r._tick_polish()
    assert polished(market) == ["712345678"] and list(r._polished.values()) == [{"__done__"}]


@pytest.mark.parametrize("item_ids, sent", [
    ("712345678", ["712345678"]),
    ("712345678, 712345679；712345680\n712345681、712345682", ["712345678", "712345679", "712345680", "712345681",
                                                            "712345682"]),
    (712345678, ["712345678"]),
    ({"712345678": True}, ["712345678"]),
], ids=["one-text", "separated-text", "number", "map-keys"])
def test_polish_ids_written_as_one_value(item_ids, sent, market):
    """item_ids typed as one text or a number: the ids it holds, never one
    polish per character."""
    r = make(polish_doc(item_ids=item_ids, interval_seconds=3))
    r._tick_polish()
    assert polished(market) == sent
    market.reset()
    assert [e["item_id"] for e in r.run_polish_now()["results"]] == sent


@pytest.mark.parametrize("n, tail", [(12, ", 10 …"), (10, ", 10")])
def test_polish_summary_names_ten(n, tail, market, host):
    r = make(polish_doc(item_ids=[str(i) for i in range(1, n + 1)]))
    r._tick_polish()
    ((_, _, content, _),) = notices()
    assert content == f"成功 {n} 个，失败 0 个\n商品：" + ", ".join(str(i) for i in range(1, 10)) + tail


def test_polish_list_and_error_cut(market, logs):
    long_text = "错" * 200
    market.script(ma.POLISH_API, fm.ret(f"FAIL_BIZ_P::{long_text}"))
    r = make(polish_doc(item_ids=["", " ", "123 ", 456]))
    r._tick_polish()
    assert polished(market) == ["123 ", "456"]
    (line,) = [t for t in logs.at("WARNING") if t.startswith("擦亮失败")]
    error = line[len("擦亮失败 item=123 : "):]
    assert len(error) == 150 and error.startswith("闲鱼拒绝了这次请求：错")
    market.script(ma.POLISH_API, fm.ret(f"FAIL_BIZ_P::{long_text}"))
    assert r.run_polish_now()["results"][0] == {"item_id": "123 ", "ok": False, "error": error}


def test_manual_polish_ignores_switch_window_markers_and_cap(market, host, logs):
    r = make(polish_doc(item_ids=["1", "2"], max_per_day=1))
    r._tick_polish()
    count, marks = r._polish_count_today, r._polished
    notifier.reset()
    r.config.update({"polish": {"enabled": False, "hour": 23, "minute": 59}})
    before = len(logs.entries())
    assert r.run_polish_now() == {"results": [{"item_id": "1", "ok": True, "error": ""},
                                              {"item_id": "2", "ok": True, "error": ""}]}
    assert (r._polish_count_today, r._polished, r.status()["polish_count_today"]) == (count, marks, 1)
    assert notices() == [] and len(logs.entries()) == before
    assert rv.Reviewer(ConfigStore({})).run_polish_now() == {"error": "未配置要擦亮的商品 ID"}
    assert make(polish_doc(item_ids=["1"]), with_apis=False).run_polish_now() == {"error": "账号凭证不可用"}


@pytest.mark.parametrize("settings, error", [({"hour": 24}, ValueError), ({"minute": "x"}, ValueError),
                                             ({"hour": [1]}, TypeError)])
def test_polish_settings_that_fail(settings, error, market):
    r = make(polish_doc(item_ids=["1"], **settings))
    with pytest.raises(error):
        r._tick_polish()
    assert r._polished == {} and polished(market) == []
    r.config.update({"polish": {"hour": 0, "minute": 0, "interval_seconds": "soon"}})
    with pytest.raises(ValueError):
        r.run_polish_now()


def test_review_and_polish_notices_pass_their_level_by_name(market, host, monkeypatch):
    """A host notify whose level can only be named sees every notice."""
    seen = []

    def notify(kind, title, content, *, level="info", dedupe_key=None, account=None):
        seen.append((kind, level, dedupe_key))
    monkeypatch.setattr(notifier, "notify", notify)
    r = make({"review": {**LIVE, "content_pool": ["好评A"]}, **polish_doc(item_ids=["1"])})
    r.enqueue_review(order_id="9001", item_id="7001", buyer_id="b1", raw_text="交易成功")
    r._tick_review()
    r._tick_review()
    r._tick_polish()
    assert seen == [("review_ok", "info", "review_ok:9001"), ("polish", "info", "polish:" + r._last_polish_day)]
