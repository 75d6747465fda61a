"""Lister.fetch_desc against the fake gateway's item details: the choice and
its cap, each owner's client, the five fields a run writes, the pauses on
the core clock (seen in the fake's request stamps) and writers of the list
meanwhile. Each case runs in an interpreter of its own with the clock sped
up."""
import threading
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases
from harness.two_sellers import COOKIE_A, COOKIE_B, clients, details, make  # noqa: F401 - fixtures

SCALE = 20

if IN_CHILD:
    from app import lister as L
    from fakes import item_details


def by_id(items):
    return {i["item_id"]: i for i in items}


def case_the_choice_and_its_cap(details, clients):
    ids = [f"1{n:07d}" for n in range(250)]
    for n, i in enumerate(ids):
        details.items[i] = {"desc": "说明" + i} if n < 10 else {"title": "无说明"}
    local = [{"item_id": i} for i in ids] + [{"item_id": "90000001", "status": "OFF_SHELF"},
                                             {"item_id": "90000002", "desc": "已有"}]
    # (the readings of odd limits are a C++ table; each detail here is a real request)
    for limit, asked in [(0, 30), (500, 200), (-1, 1), ("nan", 30)]:
        lister, _ = make(local, clients)
        details.seen.clear()
        out = lister.fetch_desc(None, "A", limit=limit, interval=0)
        assert len(details.seen) == asked, limit
        assert list(out) == ["ok", "fetched", "failed", "remaining", "items"]
        fetched = min(asked, 10)
        assert (out["fetched"], out["failed"], out["remaining"]) == (fetched, asked - fetched, 250 - fetched)
    lister, _ = make(local, clients)
    details.seen.clear()
    named = lister.fetch_desc([" 90000001 ", 90000002, "99999999", "90000001"], "A", interval=0)
    assert [s for s, _ in details.seen] == ["90000001", "90000002", "90000001"]
    assert named["failed"] == 3
    early = lister.fetch_desc(["99999999"], "A")
    assert early == {"ok": True, "fetched": 0, "failed": 0, "remaining": 0, "items": lister.my_items(),
                     "note": "没有待抓取简介的商品"}
    details.seen.clear()
    lister.fetch_desc([], "A", limit=1, interval=float("nan"))
    assert [s for s, _ in details.seen] == ["10000000"]  # an empty list is the automatic choice


def case_fields_written(details, clients):
    details.items.update({
        "10000001": {"itemTitle": "顶层", "trackParams": {"title": "埋点标题", "soldPrice": "9.90"},
                     "price": 3, "desc": "<p>一段说明</p>"},
        "10000002": {"title": "长" * 150, "soldPrice": "abc"},
        "10000003": {"title": "", "subject": "主题", "soldPrice": "nan", "desc": "d"},
        "10000004": {"soldPrice": True, "desc": "d"},
        "10000005": {"soldPrice": 1e9, "price": 2, "desc": "d"},
        "10000006": {"soldPrice": "", "price": 0, "desc": "d"},
    })
    details.failures["10000007"] = "FAIL_BIZ_GONE::" + "无" * 200
    local = [{"item_id": f"1000000{n}", "title": "旧", "price": 7, "last_error": "旧错", "account_id": "A",
              "account_name": "名", "note": "备注"} for n in range(1, 8)]
    lister, store = make(local, clients)
    out = lister.fetch_desc(None, "A", interval=0)
    assert (out["fetched"], out["failed"], out["remaining"]) == (5, 2, 2)
    got = by_id(store.doc()["listing"]["my_items"])
    rows = [(got[f"1000000{n}"]["title"], got[f"1000000{n}"]["price"], got[f"1000000{n}"]["desc"])
            for n in range(1, 8)]
    assert rows == [("埋点标题", 9.9, "一段说明"), ("长" * 120, 7.0, ""), ("主题", 7.0, "d"), ("旧", 7.0, "d"),
                    ("旧", 7.0, "d"), ("旧", 0.0, "d"), ("旧", 7.0, "")]
    assert got["10000001"]["last_error"] == "旧错" and got["10000002"]["last_error"] == ""
    assert len(got["10000007"]["last_error"]) == 120 and got["10000007"]["checked_at"] == 0.0
    assert all(got[f"1000000{n}"]["checked_at"] > 0 for n in range(1, 7))
    assert all((i["note"], i["account_name"]) == ("备注", "名") for i in got.values())


def case_pick_detail_field():
    pick = L.Lister._pick_detail_field
    info = {"itemTitle": "顶层", "title": "", "list": [], "zero": 0, "trackParams": {"title": "埋点", "list": [1]}}
    assert pick(info, "title", "itemTitle") == "埋点"   # an earlier name wins, found in the second layer
    assert pick(info, "itemTitle", "title") == "顶层"
    assert pick(info, "list") == [1] and pick(info, "zero") == 0
    assert pick(info, "none") is None and pick(info) is None
    assert pick("text", "title") is None and pick({"trackParams": "x", "a": 1}, "a") == 1


def case_each_owner_uses_its_client(details, clients):
    for i in ("11111111", "22222222", "33333333"):
        details.items[i] = {"desc": "x"}
    local = [{"item_id": "11111111", "account_id": "B"}, {"item_id": "22222222"},
             {"item_id": "33333333", "account_id": "C"}]
    lister, store = make(local, clients)
    out = lister.fetch_desc(None, "A", interval=0)
    assert (out["fetched"], out["failed"]) == (2, 1)
    assert "unb=2200B" in details.cookies_for("11111111")[0]
    assert "unb=2200A" in details.cookies_for("22222222")[0]
    got = by_id(out["items"])
    assert got["33333333"]["last_error"] == "账号凭证不可用，无法抓取简介" and got["33333333"]["checked_at"] == 0.0


def case_pauses_on_the_core_clock(details, clients, market):
    details.items["22222222"] = {"desc": "x"}
    local = [{"item_id": "11111111"}, {"item_id": "22222222"}, {"item_id": "33333333", "account_id": "C"},
             {"item_id": "44444444"}]
    lister, _ = make(local, clients)
    lister.fetch_desc(None, "A", interval=8)  # 8 s of the core's clock: 0.4 s at this speed
    times = [r.time for r in market.gateway_requests(item_details.DETAIL_API)]
    assert len(times) == 3
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert 0.38 <= gaps[0] < 0.75         # after a failure as after a success
    assert 0.38 <= gaps[1] < 0.75         # the item without a client added no pause
    start = time.monotonic()
    make([{"item_id": "22222222"}], clients)[0].fetch_desc(None, "A", interval=60)
    assert time.monotonic() - start < 1.5  # no pause after the last item
    start = time.monotonic()
    make(local, clients)[0].fetch_desc(None, "A", interval=0)
    assert time.monotonic() - start < 1.5


def case_writers_during_a_run_are_kept(details, clients):
    ids = [f"3{n:07d}" for n in range(6)]
    for i in ids:
        details.items[i] = {"desc": "说明" + i, "title": "T" + i}
    details.delay = 0.2
    local = [{"item_id": i, "account_id": "A"} for i in ids] + [{"item_id": ids[0], "title": "第二份"}]
    lister, store = make(local, clients)
    result = {}
    run = threading.Thread(target=lambda: result.update(lister.fetch_desc(None, "A", interval=0)))
    run.start()
    deadline = time.monotonic() + 20
    while len(details.seen) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    lister.add_my_items("40000001", "B")                  # a publish registering its item
    lister.remove_my_items([ids[3]])
    items = lister.my_items()
    by_id(items)[ids[4]]["note"] = "手改"
    lister.save_my_items(items)
    assert run.is_alive()
    run.join(30)
    assert not run.is_alive() and result["fetched"] == 6
    stored = store.doc()["listing"]["my_items"]
    got = by_id(stored)
    assert "40000001" in got and ids[3] not in got and got[ids[4]]["note"] == "手改"
    assert [i["item_id"] for i in stored].count(ids[0]) == 1
    assert all(got[i]["desc"] == "说明" + i and got[i]["title"] == "T" + i for i in ids if i != ids[3])


test_desc = run_cases(globals(), default_scale=SCALE)
