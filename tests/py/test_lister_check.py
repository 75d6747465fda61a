"""Lister.check_my_items against the fake gateway: each entry's detail
fetched through its owner's client (told apart by cookie), the fields it
writes, the pause after a success, and edits of the list made by other
threads while a check runs. Each case runs in an interpreter of its own with
the core's clock sped up (the pause is clock time)."""
import os
import threading
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases, scale
from harness.two_sellers import COOKIE_A, COOKIE_B, clients, details, make  # noqa: F401 - fixtures

SCALE = 20

if IN_CHILD:
    from fakes import item_details
    from fakes.core_log import CoreLog


def by_id(lister):
    return {i["item_id"]: i for i in lister.my_items()}


def case_routing_through_the_owner(details, clients):
    details.items["11111111"] = {"title": "B的"}
    details.items["22222222"] = {"title": "A的"}
    lister, _ = make([{"item_id": "11111111", "account_id": "B"}, {"item_id": "22222222"}], clients)
    out = lister.check_my_items(None, "A")
    assert (out["ok"], out["checked_ok"], out["checked_fail"]) == (True, 2, 0)
    assert details.cookies_for("11111111")[0] == COOKIE_B or "unb=2200B" in details.cookies_for("11111111")[0]
    assert "unb=2200A" in details.cookies_for("22222222")[0]
    items = by_id(lister)
    assert (items["11111111"]["account_id"], items["11111111"]["account_name"]) == ("B", "名B")
    assert (items["22222222"]["account_id"], items["22222222"]["account_name"]) == ("", "名A")


def case_fields_written(details, clients):
    details.items.update({
        "10000001": {"trackParams": {"title": "T1", "soldPrice": "9.9", "itemStatus": "on_sale"},
                     "title": "top", "itemStatus": "x", "desc": "说明一"},
        "10000002": {"title": "top2", "price": 5, "itemStatus": "在售"},
        "10000003": {"trackParams": {}, "title": "t3", "soldPrice": "¥12"},
        "10000004": {"title": "t4"},
        "10000005": {"title": "t5", "soldPrice": "nan"},
        "10000006": {"title": "t6", "itemStatus": 0, "soldPrice": 0, "price": "2.5"},
        "10000008": {},
        "10000009": {"itemStatus": 3, "soldPrice": "1e999"},
    })
    details.failures["10000007"] = "FAIL_BIZ_GONE::" + "没" * 300
    stored = [{"item_id": f"1000000{n}", "title": "旧", "price": 7, "status": "ON_SALE", "last_error": "old",
               "account_name": "原名" if n == 2 else ""} for n in range(1, 10)]
    lister, _ = make(stored, clients)
    out = lister.check_my_items([], "A")
    assert (out["checked_ok"], out["checked_fail"]) == (7, 2)
    got = {i["item_id"]: i for i in out["items"]}
    assert [(got[f"1000000{n}"]["title"], got[f"1000000{n}"]["price"], got[f"1000000{n}"]["status"])
            for n in range(1, 10)] == [
        ("T1", 9.9, "ON_SALE"), ("top2", 5.0, "在售"), ("t3", 7.0, "ON_SALE"), ("t4", 7.0, "ON_SALE"),
        ("t5", 7.0, "ON_SALE"), ("t6", 2.5, "ON_SALE"), ("旧", 7.0, "ON_SALE"), ("旧", 7.0, "ON_SALE"),
        ("旧", 7.0, "3")]
    assert got["10000001"]["desc"] == "说明一"
    ok = [got[f"1000000{n}"] for n in (1, 2, 3, 4, 5, 6, 9)]
    assert all(i["last_error"] == "" and i["checked_at"] > 0 for i in ok)
    assert got["10000002"]["account_name"] == "原名" and got["10000001"]["account_name"] == "名A"
    assert len(got["10000007"]["last_error"]) == 200 and got["10000007"]["checked_at"] == 0.0
    assert got["10000008"]["last_error"] == "校验失败"


def case_only_the_wanted_ids(details, clients):
    details.items["11111111"] = {"title": "x"}
    lister, _ = make([{"item_id": "11111111"}, {"item_id": "22222222"}], clients)
    out = lister.check_my_items([" 11111111 ", "", "99999999"], "A")
    assert (out["checked_ok"], out["checked_fail"]) == (1, 0)
    assert [s for s, _ in details.seen] == ["11111111"]


@scale(1)
def case_the_pause_follows_a_success_only(details, clients, market):
    details.items["22222222"] = {"title": "ok"}
    lister, _ = make([{"item_id": "11111111"}, {"item_id": "22222222"}, {"item_id": "33333333"}], clients)
    start = time.monotonic()
    out = lister.check_my_items(None, "A")
    assert (out["checked_ok"], out["checked_fail"]) == (1, 2)
    times = [r.time for r in market.gateway_requests(item_details.DETAIL_API)]
    assert len(times) == 3
    assert times[1] - times[0] < 1.0      # no pause after the failed first entry
    assert times[2] - times[1] >= 1.4     # 1.5 s after the success
    lister2, _ = make([{"item_id": "22222222"}], clients)
    start = time.monotonic()
    lister2.check_my_items(None, "A")
    assert time.monotonic() - start >= 1.4  # also after the last entry


def case_no_provider_no_gateway(details):
    lister, _ = make([{"item_id": "11111111"}, {"item_id": "22222222", "account_id": "B"}])
    out = lister.check_my_items()
    assert (out["checked_ok"], out["checked_fail"]) == (0, 2)
    assert {i["last_error"] for i in out["items"]} == {"账号凭证不可用"}
    assert details.seen == []
    empty, store = make([])
    assert empty.check_my_items() == {"ok": True, "checked_ok": 0, "checked_fail": 0, "items": []}


def case_failing_providers_are_logged():
    log = CoreLog(os.environ["STALLHAND_LOG_FILE"])
    lister, _ = make([])

    def provider(account_id):
        if account_id == "a1":
            raise ValueError("没有这个账号")
        return "not a pair"

    lister.attach_client_provider(provider)
    assert lister._apis_for("a1") == (None, "")
    assert lister._apis_for("a2") == (None, "")
    lines = log.wait("WARNING", lambda t: t.startswith("获取账号 a2"))
    assert "获取账号 a1 接口失败: 没有这个账号" in log.at("WARNING")
    assert lines[0].startswith("获取账号 a2 接口失败: ")


def case_an_interrupt_from_the_provider_ends_the_hosts_call(details):
    """The user's Ctrl-C (or a SystemExit) in the host's provider during a
    call the host made is no failed item: the call ends with it and nothing
    is written."""
    local = [{"item_id": "11111111"}, {"item_id": "22222222", "account_id": "B"}]
    calls = {
        "fetch_desc": lambda lister: lister.fetch_desc(None, "A", interval=0),
        "check_my_items": lambda lister: lister.check_my_items(None, "A"),
        "add_my_items": lambda lister: lister.add_my_items("33333333", "A"),
        "_apis_for": lambda lister: lister._apis_for("A"),
    }
    for interrupt in (KeyboardInterrupt, SystemExit):
        for name, call in calls.items():
            lister, store = make(local)
            before = store.get()

            def provider(account_id):
                raise interrupt
            lister.attach_client_provider(provider)
            with pytest.raises(interrupt):
                call(lister)
            assert store.get() == before, name
    assert details.seen == []


def case_edits_during_a_check_are_kept(details, clients):
    ids = [f"3{n:07d}" for n in range(20)]
    for i in ids:
        details.items[i] = {"title": "T" + i, "soldPrice": "1.5"}
    details.delay = 0.05
    lister, store = make([{"item_id": i} for i in ids], clients)
    result = {}
    checker = threading.Thread(target=lambda: result.update(lister.check_my_items(None, "A")))
    checker.start()
    deadline = time.monotonic() + 20
    while len(details.seen) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    items = lister.my_items()
    items[5]["account_name"] = "手改"
    lister.save_my_items(items)
    added = [f"4{n:07d}" for n in range(5)]
    for a in added:
        lister.add_my_items(a)
    lister.remove_my_items([ids[7]])
    assert checker.is_alive()  # the edits landed while the check was running
    checker.join(60)
    assert not checker.is_alive() and result["checked_ok"] == 20
    stored = {i["item_id"]: i for i in store.doc()["listing"]["my_items"]}
    assert set(added) <= set(stored) and ids[7] not in stored
    assert stored[ids[5]]["account_name"] == "手改"
    assert all(stored[i]["title"] == "T" + i and stored[i]["price"] == 1.5 for i in ids if i != ids[7])


test_check = run_cases(globals(), default_scale=SCALE)
