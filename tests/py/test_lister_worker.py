"""The listing engine's worker thread and task run against the fake gateway:
the spacing between targets (timed by the fake's request stamps), the master
switch, the summary notice and event, the publish throttle and its cancel,
and stop/start of the worker. Each case runs in an interpreter of its own
with the core's clock sped up (every wait here is clock time)."""
import os
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases, scale

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "", "gps": ""}

if IN_CHILD:
    from app import lister as L
    from app import market_apis as ma
    from config_store import ConfigStore
    from event_store import EventStore
    from fakes import market as fm
    from fakes.core_log import CoreLog
    from fakes.waits import wait_until
    import notifier

FINAL = ("done", "failed", "cancelled")


def scale_now():
    return float(os.environ["STALLHAND_TIME_SCALE"])


def template(**over):
    t = {"name": "模板", "title": "点卡", "price": 9.9, "stock": 1, "images": ["https://img.example.test/a.jpg"],
         "cat_id": "50011111", "cat_name": "卡", "channel_cat_id": "1", "tb_cat_id": "", "location": dict(LOC)}
    t.update(over)
    return t


def engine(events=None, **listing):
    section = {"enabled": True, "dry_run": False}
    section.update(listing)
    store = ConfigStore({"listing": section})
    lister = L.Lister(store, store=events)
    client = ma.MarketApis(COOKIE)
    lister.attach_client_provider(lambda a: (client, "") if a == "a" else (None, ""))
    return lister, store


def finish(lister, task, timeout=20):
    wait_until(lambda: task["status"] in FINAL, timeout, f"task {task['id']} to end")
    return task


def lister_threads():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names.count("lister")


@pytest.fixture
def logs():
    return CoreLog(os.environ["STALLHAND_LOG_FILE"])


@pytest.fixture(autouse=True)
def fresh_notifier():
    if IN_CHILD:
        notifier.calls.clear()
        notifier.fail_calls = False


@scale(10)
def case_spacing_from_interval_seconds(market):
    # (interval_seconds, expected spacing in clock seconds); None: the key is absent
    for value, spacing in [(0, 8), (1, 2), (2.9, 2), ("5", 5), (None, 8)]:
        market.reset()
        lister, _ = engine(**({} if value is None else {"interval_seconds": value}))
        task = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}, {"account_id": "a", "item_id": "2"}],
                                {})
        lister.start()
        finish(lister, task)
        lister.stop()
        first, second = market.gateway_requests(ma.DELETE_API)
        gap = (second.time - first.time) * scale_now()
        assert abs(gap - spacing) < 0.9, (value, gap)
        assert (task["status"], task["ok"]) == ("done", 2)


@scale(20)
def case_unreadable_interval_fails_the_task(market, logs):
    for value in ("2.5", "nan", float("nan"), "1e999"):
        lister, _ = engine(interval_seconds=value)
        task = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
        lister.start()
        finish(lister, task)
        lister.stop()
        assert (task["status"], task["started_at"], task["results"]) == ("failed", 0, [])
        assert task["finished_at"] > 0
    assert market.gateway_requests() == [] and notifier.calls == []
    assert len([e for e in logs.at("ERROR") if e.startswith("上架任务异常 [offshelf-")]) == 4


@scale(20)
def case_a_store_that_fails_at_the_start_never_says_the_switch_is_off(market, logs):
    """The run's read of its settings fails once: the task fails with that
    failure, not as refused by a master switch that is on."""
    lister, store = engine()
    lister.start()
    logs.wait("INFO", lambda t: "引擎已启动" in t)
    store.fail_once("section", skip=2)  # the task's two reads of the rehearsal switch pass
    task = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    finish(lister, task)
    assert (task["status"], task["started_at"], task["meta"]) == ("failed", 0, {})
    assert logs.wait("ERROR", lambda t: t.startswith("上架任务异常 [offshelf-") and "config store unavailable" in t)
    assert notifier.calls == [] and market.gateway_requests() == []
    assert not [t for t in logs.at("WARNING") if "上架总开关未开启" in t]
    again = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    finish(lister, again)
    lister.stop()
    assert again["status"] == "done" and len(market.gateway_requests(ma.DELETE_API)) == 1


@scale(20)
def case_switch_off_notices_and_events(market, logs):
    events = EventStore()
    lister, store = engine(events=events, enabled=False)
    off = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    lister.start()
    assert "商品上架引擎已启动（总开关=关，演练=关）" in logs.wait("INFO", lambda t: "引擎已启动" in t)
    finish(lister, off)
    wait_until(lambda: notifier.calls, 10, "the run's notice")   # sent after the task is marked
    assert (off["status"], off["started_at"], off["meta"]) == ("failed", 0, {"error": "上架总开关未开启"})
    assert notifier.calls == [("notify", ("lister_fail", "上架任务未执行", "上架总开关未开启，请到「商品上架」页开启后再试",
                                          "warn"), {"dedupe_key": "lister_off:" + off["id"]})]
    assert events.events == []

    store.update({"listing": {"enabled": True}})
    notifier.calls.clear()
    mixed = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}, {"account_id": "a"},
                                          {"account_id": "a", "item_id": "3"}], {})
    finish(lister, mixed)
    wait_until(lambda: notifier.calls and events.events, 10, "the run's notice and event")
    assert (mixed["status"], mixed["ok"], mixed["fail"]) == ("done", 2, 1)
    summary = "共 3 项，成功 2，失败 1"
    assert notifier.calls == [("notify", ("lister_done", "批量下架完成", summary, "warn"),
                               {"dedupe_key": "lister_done:" + mixed["id"]})]
    assert [(e["kind"], e["level"], e["title"], e["content"], e["account_id"]) for e in events.events] == [
        ("lister", "warn", "批量下架", summary, "")]
    assert f"上架任务完成 [批量下架] {summary}" in logs.at("INFO")

    store.update({"listing": {"dry_run": True}})
    notifier.calls.clear()
    dry = lister._new_task("copy", [{"account_id": "b", "template": template()}], {})
    finish(lister, dry)
    wait_until(lambda: notifier.calls and len(events.events) == 2, 10, "the run's notice and event")
    (call,) = notifier.calls
    assert call[1] == ("lister_done", "复制到其他账号完成", "共 1 项，成功 1，失败 0\n（演练模式，未真实提交）", "info")
    assert events.events[-1]["content"] == "共 1 项，成功 1，失败 0" and events.events[-1]["level"] == "info"

    # a raising notifier and event store leave the task done
    notifier.fail_calls = True
    events.fail_calls = True
    last = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    finish(lister, last)
    lister.stop()
    assert last["status"] == "done"
    assert len([w for w in logs.at("WARNING") if w.startswith("上架任务通知发送失败: ")]) == 1
    events.fail_calls = False


@scale(20)
def case_a_raising_notifier_still_writes_the_event(market):
    events = EventStore()
    lister, _ = engine(events=events)
    notifier.fail_calls = True
    task = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    lister.start()
    finish(lister, task)
    lister.stop()
    assert task["status"] == "done" and [e["title"] for e in events.events] == ["批量下架"]


@scale(20)
def case_cancel_during_the_spacing(market):
    lister, _ = engine(interval_seconds=10)
    task = lister._new_task("offshelf", [{"account_id": "a", "item_id": str(n)} for n in range(3)], {})
    lister.start()
    wait_until(lambda: len(market.gateway_requests(ma.DELETE_API)) == 1, 10, "the first take-down")
    assert lister.cancel_task(task["id"]) == {"ok": True, "cancelled": "running"}
    assert lister.cancel_task(task["id"]) == {"ok": True, "cancelled": "running"}
    finish(lister, task)
    lister.stop()
    assert (task["status"], task["done"], task["_cancel"]) == ("cancelled", 1, True)
    assert lister.cancel_task(task["id"]) == {"error": "任务已结束，无法取消"}
    assert len(market.gateway_requests(ma.DELETE_API)) == 1


@scale(20)
def case_throttle_waits_what_is_left_of_the_gap(market, logs):
    lister, _ = engine(interval_seconds=20)
    market.script(ma.PUBLISH_API, fm.success({"itemId": "7001"}), fm.success({"itemId": "7002"}))
    task = lister._new_task("publish", [{"account_id": "a", "template": template()}] * 2, {})
    lister.start()
    finish(lister, task, 30)
    lister.stop()
    assert [r["item_id"] for r in task["results"]] == ["7001", "7002"]
    assert "发布节流：等待 40s 后再提交下一个商品" in logs.at("INFO")
    first, second = market.gateway_requests(ma.PUBLISH_API)
    assert abs((second.time - first.time) * scale_now() - 60) < 3
    assert lister._last_publish_at > time.time() - 3600


@scale(20)
def case_cancel_during_the_throttle_sends_nothing(market, logs):
    lister, _ = engine(interval_seconds=2)
    market.script(ma.PUBLISH_API, fm.success({"itemId": "7001"}))
    task = lister._new_task("publish", [{"account_id": "a", "template": template()}] * 2, {})
    lister.start()
    logs.wait("INFO", lambda t: t.startswith("发布节流：等待 "), 20)
    lister.cancel_task(task["id"])
    finish(lister, task)
    lister.stop()
    assert "发布节流等待中被取消，中止提交" in logs.at("INFO")
    assert len(market.gateway_requests(ma.PUBLISH_API)) == 1
    assert (task["status"], task["results"][-1]["error"]) == ("done", "任务已取消")


@scale(20)
def case_rehearsal_turned_on_during_the_throttle_sends_nothing(market, logs):
    """The switch is read again once the throttle's wait is over: a seller who
    turns rehearsal on while a publish waits for its slot sends nothing more."""
    lister, store = engine(interval_seconds=2)
    market.script(ma.PUBLISH_API, fm.success({"itemId": "7001"}), fm.success({"itemId": "7002"}))
    task = lister._new_task("publish", [{"account_id": "a", "template": template()}] * 2, {})
    lister.start()
    logs.wait("INFO", lambda t: t.startswith("发布节流：等待 "), 20)
    store.update({"listing": {"dry_run": True}})
    finish(lister, task)
    lister.stop()
    assert len(market.gateway_requests(ma.PUBLISH_API)) == 1
    assert [(r["ok"], r["error"], r["submitted"]) for r in task["results"]] == \
        [(True, "已提交（类目 卡）", True), (True, "演练模式未提交", False)]
    assert "[演练] 账号「a」等待发布节流时已切换为演练模式，未提交" in logs.at("INFO")


@scale(1)  # real time: the client's own time-out is clock time too
def case_stop_during_a_slow_publish_and_start_again(market):
    lister, _ = engine()
    lister._publish_gap = 0
    market.script(ma.PUBLISH_API, fm.success({"itemId": "7001"}, delay=6.0))
    first = lister._new_task("publish", [{"account_id": "a", "template": template()}], {})
    lister.start()
    lister.start()  # alive: nothing happens
    assert lister._thread.name == "lister" and lister._thread.is_alive()
    wait_until(lambda: len(market.gateway_requests(ma.PUBLISH_API)) == 1, 15, "the slow publish")
    began = time.monotonic()
    lister.stop()
    assert time.monotonic() - began < 3.5
    assert lister_threads() == 1  # the forgotten worker still finishes its publish
    assert lister._thread is None and not lister.status()["alive"]
    lister.start()
    second = lister._new_task("offshelf", [{"account_id": "a", "item_id": "1"}], {})
    for _ in range(20):
        assert lister_threads() <= 1
        time.sleep(0.05)
    finish(lister, first)
    finish(lister, second)
    assert lister_threads() == 1 and lister.status()["alive"]
    lister.stop()
    wait_until(lambda: lister_threads() == 0, 5, "the worker to end")
    assert lister._thread is None and not lister.status()["alive"]
    assert (first["status"], second["status"]) == ("done", "done")


test_lister_worker = run_cases(globals(), default_scale=20)
