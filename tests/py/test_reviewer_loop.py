"""The reviewer's scheduler thread "reviewer" with the sped-up clock (5 s
first delay, 60 s between passes, 3 s join, 3 s pauses), against the fake
gateway. The clock speed is fixed once per process, so each case runs in an
interpreter of its own (the `case_*` functions; the runner is `test_case`)."""
import os
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
SCALE = 50  # 5 s -> 0.1 s, 60 s -> 1.2 s, 3 s -> 0.06 s

if IN_CHILD:
    from app import market_apis as ma
    from app import reviewer as rv
    from config_store import ConfigStore
    from fakes import market as fm
    from fakes.core_log import CoreLog
    from fakes.waits import wait_until
    import notifier

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]


def reviewer_threads():
    """Threads of this process named "reviewer" (native threads included)."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass  # ended meanwhile
    return names.count("reviewer")


def started_lines(logs):
    return [t for t in logs.at("INFO") if t.startswith("评价/擦亮调度已启动")]


def case_two_starts_give_one_thread_and_one_line():
    logs = CoreLog(LOG_FILE)
    r = rv.Reviewer(ConfigStore({"review": {"enabled": True}}))
    r.start()
    r.start()
    wait_until(lambda: reviewer_threads() >= 1, 10, "the thread to name itself")
    time.sleep(0.05)
    assert reviewer_threads() == 1
    assert started_lines(logs) == ["评价/擦亮调度已启动（评价=开，擦亮=关）"]
    r.stop()
    wait_until(lambda: reviewer_threads() == 0, 10, "the thread to end")
    r.start()  # a start after a stop runs normally
    wait_until(lambda: reviewer_threads() == 1, 10, "the new thread")
    assert len(started_lines(logs)) == 2
    r.stop()
    wait_until(lambda: reviewer_threads() == 0, 10, "the thread to end")


def case_a_stop_within_five_seconds_runs_no_pass(market):
    r = rv.Reviewer(ConfigStore({"review": {"enabled": True, "dry_run": False, "delay_seconds": 0}}))
    r.attach_apis(ma.MarketApis(COOKIE))
    r.enqueue_review("9001")
    r.start()
    r.stop()
    time.sleep(20 * 5 / SCALE)  # well past the first pass's 5 s
    assert list(r._pending) == ["9001"] and market.gateway_requests() == []
    assert reviewer_threads() == 0


def case_passes_repeat_and_a_failing_tick_costs_one_line(market):
    logs = CoreLog(LOG_FILE)
    r = rv.Reviewer(ConfigStore({"review": {"enabled": True, "dry_run": False, "delay_seconds": 0, "rating": "x"},
                                 "polish": {"enabled": True, "hour": 0, "item_ids": ["1"]}}))
    r.attach_apis(ma.MarketApis(COOKIE))
    r.enqueue_review("9001")
    r.start()
    try:
        logs.wait("WARNING", lambda t: t.startswith("评价执行异常: "), timeout=10)
        wait_until(lambda: len([t for t in logs.at("WARNING") if t.startswith("评价执行异常: ")]) >= 2, 10,
                   "a second pass")
        # the polish of the first pass ran despite the failing review step, once for the day
        assert [fm.data_of(rec)["itemId"] for rec in market.gateway_requests(ma.POLISH_API)] == ["1"]
        assert list(r._pending) == ["9001"]
    finally:
        r.stop()


def case_a_start_after_a_timed_out_stop_runs_no_second_loop(market):
    """stop() during the daily run, whose polish answers take longer than the
    3 s join; start() at once: the old run finishes its list, the new loop
    waits for it, every item is polished once and a review due meanwhile is
    rated once."""
    notifier.reset()
    items = ["11", "12", "13", "14"]
    market.route(ma.POLISH_API, lambda rec: fm.success({}, delay=0.25))
    store = ConfigStore({"review": {"enabled": True, "dry_run": False, "delay_seconds": 0},
                         "polish": {"enabled": True, "hour": 0, "minute": 0, "item_ids": items,
                                    "interval_seconds": 3}})
    r = rv.Reviewer(store)
    r.attach_apis(ma.MarketApis(COOKIE))
    r.start()
    wait_until(lambda: len(market.gateway_requests(ma.POLISH_API)) >= 1, 10, "the daily run to begin")
    first_day = r.status()["polish_last_day"]
    r.stop()                       # the join (0.06 s) runs out while a polish answer is on its way
    assert reviewer_threads() == 1
    r.start()
    r.enqueue_review("9001")
    wait_until(lambda: "__done__" in next(iter(r._polished.values()), set()), 10, "the old run to end")
    wait_until(lambda: r._done == {"9001"}, 10, "the review")
    time.sleep(3 * 60 / SCALE)     # three more passes of the new loop
    # The sped-up clock may cross local midnight during the case (a run just
    # before it): the new day's polish is then due, once.
    days = 1 if r.status()["polish_last_day"] == first_day else 2
    polished = [fm.data_of(rec)["itemId"] for rec in market.gateway_requests(ma.POLISH_API)]
    assert polished == items * days
    assert len(market.gateway_requests(ma.RATE_API)) == 1
    assert reviewer_threads() == 1
    assert [n[0] for n in notifier.of("notify")].count("polish") == days
    r.stop()
    wait_until(lambda: reviewer_threads() == 0, 10, "the thread to end")


def case_the_exit_hook_ends_a_running_loop():
    """Left running: the interpreter still exits (the runner fails a child
    that hangs or crashes on the way out)."""
    r = rv.init_reviewer(ConfigStore({"review": {"enabled": True}}))
    r.start()
    wait_until(lambda: reviewer_threads() == 1, 10, "the thread")


test_case = run_cases(globals(), default_scale=SCALE)
