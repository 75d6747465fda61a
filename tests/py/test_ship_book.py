"""app.ship_book as the host sees it: the shipping-mode ledger in the fake
configuration store and the pending-item report over it, with CPython's own
float(), str.strip() and re as the reference where the Parts lean on them."""
import math
import re
import threading
import time

import pytest

from app import ship_book as sb
from config_store import ConfigStore


class Lister:
    def __init__(self, rows=None, fail=False):
        self.rows, self.fail, self.calls = rows or [], fail, 0

    def recent_published_items(self):
        self.calls += 1
        if self.fail:
            raise RuntimeError("task list unreadable")
        return self.rows


def host_valid(v):
    return bool(re.match(r"^\d{6,20}$", str(v).strip())) if v else False


def host_float(v, default=0.0):
    try:
        return float(v)
    except (TypeError, ValueError):
        return default


# ---------------------------------------------------------------- constants --

def test_constants():
    assert (sb.MODE_MANUAL, sb.MODE_AUTO, sb.MODES) == ("manual", "auto", ("manual", "auto", ""))
    assert sb._ITEM_ID_RE.pattern == r"^\d{6,20}$"
    assert sb.SOURCE_LABELS == {"publish": "刚发布", "copy": "复制发布", "link": "粘贴链接", "manual": "手动添加",
                                "online": "线上同步", "sync": "线上同步"}


@pytest.mark.parametrize("value", [
    " 123456 ", "12345", "1" * 20, "1" * 21, "12345a", 123456, 12345678901234567890, None, "", 0,
    "１２３４５６", "١٢٣٤٥٦٧", "²³⁴⁵⁶⁷", "123456\n", 123456.0, True, "123 456",
])
def test_valid_item_id_matches_the_host_pattern(value):
    assert sb.valid_item_id(value) is host_valid(value)


@pytest.mark.parametrize("value", [3, "1.5", " 2\u3000", "1_000", "١٢", "-inf", "1e400", None, "x", "", [], {}, True,
                                   False, "1__0", 10 ** 30])
def test_as_float_is_the_hosts_float_or_the_default(value):
    sentinel = object()
    expected = host_float(value, sentinel)
    got = sb._as_float(value, sentinel)
    assert got is expected or got == expected
    assert sb._as_float(value) == host_float(value)
    assert math.isnan(sb._as_float(" NaN "))


# ------------------------------------------------------------------ readers --

@pytest.mark.parametrize("rules, ids", [
    ([{"item_id": "1234567"}], {"1234567"}),
    ([{"item_id": " 1234567 ", "enabled": True}, {"item_id": 1234567}], {"1234567"}),
    ([{"item_id": "1234567", "enabled": v} for v in (False, 0, "", None)], set()),
    ([{"item_id": "12345"}, {"item_id": "123456a"}, "1234567", None], set()),
    ([{"item_id": "7654321", "enabled": "false"}], {"7654321"}),  # a non-empty text is set
    ("not a list", set()),
])
def test_rule_item_ids(rules, ids):
    cfg = {"rules": rules}
    assert sb.rule_item_ids(cfg) == ids
    assert sb.has_rule(cfg, " 1234567 ") is ("1234567" in ids)


@pytest.mark.parametrize("cfg", [None, {}, {"rules": []}, {"rules": None}])
def test_no_rules_give_an_empty_set(cfg):
    assert sb.rule_item_ids(cfg) == set() and sb.has_rule(cfg, "1234567") is False


@pytest.mark.parametrize("modes, item, mode", [
    ({"1234567": {"mode": " manual "}}, "1234567", "manual"),
    ({"1234567": {"mode": "auto"}}, " 1234567 ", "auto"),
    ({"1234567": {"mode": "Manual"}}, "1234567", ""),
    ({"1234567": {"mode": ""}}, "1234567", ""),
    ({"1234567": "manual"}, "1234567", ""),
    ([{"mode": "manual"}], "1234567", ""),
    ({}, "1234567", ""),
    ({"1234567": {"mode": "manual"}}, 1234567, "manual"),
])
def test_mode_of(modes, item, mode):
    assert sb.mode_of({"item_modes": modes}, item) == mode


def test_modes_of_and_ship_cfg_read_what_the_store_holds():
    store = ConfigStore({"ship": {"item_modes": {"1234567": {"mode": "auto"}}, "x": 1}})
    assert sb.ship_cfg(store) == {"item_modes": {"1234567": {"mode": "auto"}}, "x": 1}
    assert sb.modes_of(sb.ship_cfg(store)) == {"1234567": {"mode": "auto"}}
    assert sb.modes_of({"item_modes": ["x"]}) == {} and sb.modes_of(None) == {}
    store.fail_calls = True
    assert sb.ship_cfg(store) == {}

    class Odd:
        def section(self, name):
            return ["not", "a", "record"]

    assert sb.ship_cfg(config_store=Odd()) == {}

    class Interrupted:
        def section(self, name):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):  # the user's Ctrl-C is no failing store
        sb.ship_cfg(Interrupted())


# ----------------------------------------------------------------- set_mode --

def test_set_mode_keeps_the_entry_through_clearing():
    store = ConfigStore({"ship": {"item_modes": {"9999999": {"mode": "auto", "title": "其他"}}}})
    r = sb.set_mode(store, " 1234567 ", "manual", title=" 标题 ", account_id="a1", note="n")
    assert list(r) == ["item_id", "mode", "item_modes"] and (r["item_id"], r["mode"]) == ("1234567", "manual")
    assert list(r["item_modes"]) == ["9999999", "1234567"]  # the whole map, every other item included
    first = store.doc()["ship"]["item_modes"]["1234567"]
    assert list(first) == ["mode", "title", "account_id", "note", "set_at"]
    assert (first["mode"], first["title"], first["account_id"], first["note"]) == ("manual", "标题", "a1", "n")
    time.sleep(0.002)
    sb.set_mode(store, "1234567", None)
    entry = store.doc()["ship"]["item_modes"]["1234567"]
    assert (entry["mode"], entry["title"], entry["account_id"], entry["note"]) == ("", "标题", "a1", "n")
    assert entry["set_at"] > first["set_at"]
    assert sb.mode_of(sb.ship_cfg(store), "1234567") == ""
    assert store.doc()["ship"]["item_modes"]["9999999"] == {"mode": "auto", "title": "其他"}


@pytest.mark.parametrize("title, stored", [("", "旧标题"), ("新标题", "新标题"), ("   ", "")])
def test_set_mode_texts(title, stored):
    store = ConfigStore({"ship": {"item_modes": {"1234567": {"mode": "manual", "title": "旧标题"}}}})
    sb.set_mode(store, "1234567", "auto", title)
    assert store.doc()["ship"]["item_modes"]["1234567"]["title"] == stored


@pytest.mark.parametrize("item, mode, message", [
    ("1234567", "Manual", "mode 只能是 manual / auto 或空串"),
    ("1234567", "off", "mode 只能是 manual / auto 或空串"),
    ("12345", "bad", "商品 ID 应为 6-20 位数字"),
    (None, "manual", "商品 ID 应为 6-20 位数字"),
])
def test_set_mode_refusals_touch_nothing(item, mode, message):
    store = ConfigStore({})
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        sb.set_mode(store, item, mode)
    assert store.calls == []


def test_a_failing_update_reaches_the_caller_unchanged():
    class StoreDown(Exception):
        pass

    class Store(ConfigStore):
        def update(self, patch):
            raise StoreDown("disk full")

    with pytest.raises(StoreDown, match="disk full"):
        sb.set_mode(Store({}), "1234567", "manual")


def test_a_failed_read_writes_nothing():
    """From a read that failed, set_mode would write the item's stored title,
    account and note back as blanks: the store's failure reaches the caller
    and nothing is written."""
    entry = {"mode": "manual", "title": "点卡", "account_id": "a1", "note": "老客户", "set_at": 1.0}
    store = ConfigStore({"ship": {"item_modes": {"1234567": entry}}})
    store.fail_once("section")
    with pytest.raises(RuntimeError, match="config store unavailable"):
        sb.set_mode(store, "1234567", "auto")
    assert store.doc()["ship"]["item_modes"] == {"1234567": entry}
    out = sb.set_mode(store, "1234567", "auto")
    assert {k: out["item_modes"]["1234567"][k] for k in ("mode", "title", "account_id", "note")} == {
        "mode": "auto", "title": "点卡", "account_id": "a1", "note": "老客户"}


def test_overlapping_set_mode_calls_lose_no_entry():
    class SlowStore(ConfigStore):
        def section(self, name):
            value = super().section(name)
            time.sleep(0.005)  # widens the read-change-write window
            return value

    items = [f"{1000000 + i}" for i in range(8)]
    # Each call writes the whole map back: unserialised, a later write would put
    # back the stale entry of an item that an earlier call had just changed.
    store = SlowStore({"ship": {"item_modes": {item: {"mode": "auto"} for item in items}}})
    threads = [threading.Thread(target=sb.set_mode, args=(store, item, "manual")) for item in items]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    modes = store.doc()["ship"]["item_modes"]
    assert sorted(modes) == items and {e["mode"] for e in modes.values()} == {"manual"}


# ------------------------------------------------------------------- report --

def report_store():
    return ConfigStore({
        "ship": {
            "rules": [{"item_id": "2000001"}, {"item_id": "2000009", "enabled": False}],
            "item_modes": {"2000001": {"mode": "manual"}, "2000002": {"mode": "manual", "set_at": 50},
                           "2000003": {"mode": "auto"}, "2000004": {"mode": ""}, "2000005": {"mode": "MANUAL"}},
        },
        "listing": {"my_items": [
            {"item_id": "2000001", "title": "有规则", "added_at": 10},
            {"item_id": "2000002", "title": "手动", "added_at": 20, "source": "link"},
            {"item_id": "2000003", "added_at": 30, "status": "OFF_SHELF", "source": "online"},
            {"item_id": "2000004", "added_at": 30},
            {"item_id": "2000005", "title": " 旧 ", "added_at": "x"},
            {"item_id": "2000005", "title": " 新 ", "added_at": 5, "source": "weird", "account_id": " a1 "},
            {"item_id": "2000006"},
            {"item_id": "12345", "added_at": 99},
            "not a record",
            {"item_id": "2000009", "added_at": float("nan")},
        ]},
    })


def test_pending_report():
    lister = Lister([
        {"item_id": "2000002", "title": "发布版", "ts": 999},
        {"item_id": " 3000001 ", "title": " 新品 ", "account_id": "a2", "account_name": "店", "ts": 40},
        None,
        {"item_id": "bad"},
    ])
    r = sb.pending(report_store(), lister)
    assert list(r) == ["count", "pending", "manual", "rule_item_ids", "total_items"]
    assert [p["item_id"] for p in r["pending"]] == ["3000001", "2000003", "2000004", "2000005", "2000006", "2000009"]
    assert r["count"] == 6 and r["total_items"] == 8 and r["rule_item_ids"] == ["2000001"]
    rows = {p["item_id"]: p for p in r["pending"]}
    assert rows["3000001"] == {"item_id": "3000001", "title": "新品", "account_id": "a2", "account_name": "店",
                               "status": "ON_SALE", "added_at": 40.0, "source": "publish", "source_label": "刚发布",
                               "mode": ""}
    assert (rows["2000003"]["mode"], rows["2000003"]["status"], rows["2000003"]["source_label"]) == (
        "auto", "OFF_SHELF", "线上同步")
    assert rows["2000005"] == {"item_id": "2000005", "title": "新", "account_id": "a1", "account_name": "",
                               "status": "UNKNOWN", "added_at": 5.0, "source": "weird", "source_label": "weird",
                               "mode": ""}
    assert (rows["2000006"]["added_at"], rows["2000006"]["source"], rows["2000006"]["source_label"]) == (
        0.0, "manual", "手动添加")
    (manual,) = r["manual"]
    assert (manual["item_id"], manual["title"], manual["source"], manual["added_at"]) == ("2000002", "手动", "link", 20.0)
    assert (manual["mode"], manual["set_at"]) == ("manual", 50.0)
    assert sb.pending_ids(report_store(), lister) == [p["item_id"] for p in r["pending"]]


def test_report_without_or_with_a_failing_lister():
    assert "3000001" not in sb.collect_items(report_store())
    failing = Lister(fail=True)
    assert sb.pending_ids(report_store(), failing) == sb.pending_ids(report_store(), None) and failing.calls == 1

    class Partial:
        def recent_published_items(self):
            yield {"item_id": "3000001"}
            yield "not a record"
            yield {"item_id": "3000002"}

    items = sb.collect_items(report_store(), lister=Partial())
    assert list(items)[-1] == "3000001" and "3000002" not in items


def test_collect_items_keeps_first_place_and_last_fields():
    items = sb.collect_items(report_store())
    assert list(items) == ["2000001", "2000002", "2000003", "2000004", "2000005", "2000006", "2000009"]
    assert items["2000005"]["title"] == "新" and list(items["2000005"]) == [
        "item_id", "title", "account_id", "account_name", "status", "added_at", "source"]


def test_report_sort_is_stable_with_nan_and_equal_times():
    store = ConfigStore({"listing": {"my_items": [
        {"item_id": "9000000", "added_at": 7}, {"item_id": "10000000", "added_at": 7},
        {"item_id": "5000000", "added_at": "nan"}, {"item_id": "4000000", "added_at": -1},
        {"item_id": "6000000", "added_at": 0}, {"item_id": "3000000", "added_at": float("nan")},
    ]}})
    ids = sb.pending_ids(store)
    assert ids == ["10000000", "9000000", "3000000", "5000000", "6000000", "4000000"]


def test_report_survives_an_unreadable_store():
    store = report_store()
    store.fail_calls = True
    assert sb.pending(store, Lister([{"item_id": "3000001"}])) == {
        "count": 1, "pending": [{"item_id": "3000001", "title": "", "account_id": "", "account_name": "",
                                 "status": "ON_SALE", "added_at": 0.0, "source": "publish", "source_label": "刚发布",
                                 "mode": ""}],
        "manual": [], "rule_item_ids": [], "total_items": 1}
