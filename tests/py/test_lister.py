"""app.lister: the Lister object, its configuration, its account provider,
the local item list and its edits, the parsing of pasted ids and the
description search, against the fake configuration store. The readings that
mirror the host's (normalisation, status labels, id patterns) run the same
inputs through a plain-Python reading of the same rules."""
import collections
import copy
import json
import math
import random
import re
import sys
import threading
import time

import pytest

from app import lister as L
from app import market_apis as ma
from config_store import ConfigStore

# ------------------------------------------------ the host's own reading --

_KEY = re.compile(r"(?:itemId|item_id|id)=(\d{8,20})")
_BARE = re.compile(r"(?<!\d)(\d{8,20})(?!\d)")
_SEP = re.compile(r"[\s,;，；、]+")


def ref_parse(text):
    if not text:
        return ""
    t = str(text).strip()
    if not t:
        return ""
    m = _KEY.search(t) or _BARE.search(t)
    return m.group(1) if m else ""


def ref_split(raw):
    if not raw or not str(raw).strip():
        return []
    return [(c, ref_parse(c)) for c in _SEP.split(str(raw)) if c.strip()]


def ref_number(v, d=0.0):
    try:
        x = float(v)
    except (TypeError, ValueError):
        return d
    return x if math.isfinite(x) else d


def ref_text(v, fallback=""):
    return str(v or fallback).strip() or fallback


def ref_normalize(it, now):
    it = it or {}
    return {"item_id": ref_text(it.get("item_id")), "title": ref_text(it.get("title")),
            "desc": ref_text(it.get("desc")), "account_id": ref_text(it.get("account_id")),
            "account_name": ref_text(it.get("account_name")), "price": ref_number(it.get("price")),
            "status": ref_text(it.get("status"), "UNKNOWN"), "image_url": ref_text(it.get("image_url")),
            "source": ref_text(it.get("source"), "manual"), "note": ref_text(it.get("note")),
            "added_at": ref_number(it.get("added_at"), now), "checked_at": ref_number(it.get("checked_at")),
            "online": bool(it.get("online")), "last_error": ref_text(it.get("last_error"))}


_LABELS = {"在售": "ON_SALE", "在售中": "ON_SALE", "0": "ON_SALE", "已下架": "OFF_SHELF", "下架": "OFF_SHELF",
           "1": "OFF_SHELF", "草稿": "DRAFT", "审核中": "AUDIT", "审核": "AUDIT", "被驳回": "REJECT",
           "已驳回": "REJECT"}


def ref_status(s):
    if s is None:
        return "UNKNOWN"
    t = str(s).strip()
    if not t:
        return "UNKNOWN"
    return t if t in L.ITEM_STATUS else _LABELS.get(t, "UNKNOWN")


# ---------------------------------------------------------- constants --

def test_constants():
    assert L.DELIVERY_MODES == ["包邮", "按距离计费", "一口价", "无需邮寄"]
    assert list(L.STUFF_STATUS.items()) == [("全新", 100), ("几乎全新", 99), ("轻微使用痕迹", 95),
                                            ("明显使用痕迹", 90), ("有瑕疵", 80)]
    assert (L.PUBLISH_SCENE, L.PUBLISH_UNIQUE_CODE) == ("pcMainPublish", "1775897582791680")
    assert list(L.DEFAULT_LISTING) == ["enabled", "dry_run", "interval_seconds", "default_stock", "delivery",
                                       "postage", "can_self_pickup", "stuff_status", "upload_images_in_dry_run",
                                       "templates", "my_items", "max_per_task"]
    assert L.TASK_STATUS == ["pending", "running", "done", "failed", "cancelled"]
    assert L.ITEM_STATUS == ["ON_SALE", "DRAFT", "AUDIT", "OFF_SHELF", "REJECT", "UNKNOWN"]
    assert L.DEFAULT_SERVICE_STOCK == 999
    assert L._ID_KEY_RE.pattern == r"(?:itemId|item_id|id)=(\d{8,20})"
    assert L._ID_BARE_RE.pattern == r"(?<!\d)(\d{8,20})(?!\d)"
    assert L.Lister._DESC_KEYS == ["desc", "description", "itemdesc", "detaildesc", "itemdescription",
                                   "richtextdesc", "contentdesc"]
    assert L.Lister._HTML_TAG.pattern == "<[^>]{1,200}>"
    assert L.Lister._WS.pattern == r"[ \t\u3000]{2,}"
    assert L.Lister._MULTI_STOCK_ERR == "MULTI_INVENTORY"
    first, second = L._now(), L._now()
    assert isinstance(first, float) and second >= first > 1.6e9  # the core's clock: epoch seconds


def test_constructor_attributes():
    store, state, events = ConfigStore(), object(), object()
    lister = L.Lister(store, state=None, store=events)
    assert lister.config is store and lister.state is None and lister.store is events
    assert lister._thread is None and lister._client_provider is None
    assert (lister._tasks, lister._queue, lister._seq, lister._last_publish_at) == ({}, [], 0, 0.0)
    assert (lister._multi_stock_bad, lister._cat_cache, lister._loc_cache) == (set(), {}, {})
    assert not lister._stop_event.is_set() and not lister._cancel_evt.is_set()
    assert store.calls == []  # the constructor reads nothing
    with lister._lock:
        with lister._lock:  # re-entrant
            assert lister._lock.acquire(False)
            lister._lock.release()


# ---------------------------------------------------------------- cfg --

def defaults(**over):
    out = copy.deepcopy(L.DEFAULT_LISTING)
    out.update(over)
    return out


@pytest.mark.parametrize("section, expected, enabled, dry_run", [
    (None, defaults(), False, True),
    ({}, defaults(), False, True),
    ({"templates": None}, defaults(), False, True),
    ({"enabled": "no", "dry_run": None}, defaults(enabled="no", dry_run=None), True, False),
    ({"extra": [1], "max_per_task": 3}, defaults(extra=[1], max_per_task=3), False, True),
    ({"templates": [{"name": "t"}]}, defaults(templates=[{"name": "t"}]), False, True),
])
def test_cfg_over_the_defaults(section, expected, enabled, dry_run):
    store = ConfigStore({"listing": section} if section is not None else {})
    lister = L.Lister(store)
    assert lister.cfg() == expected and list(lister.cfg()) == list(expected)
    assert (lister.enabled(), lister.dry_run()) == (enabled, dry_run)


def test_cfg_of_a_failing_store_is_the_defaults():
    store = ConfigStore({"listing": {"enabled": True}})
    store.fail_calls = True
    lister = L.Lister(store)
    assert lister.cfg() == L.DEFAULT_LISTING
    assert (lister.enabled(), lister.dry_run()) == (False, True)


class LiveStore(ConfigStore):
    """A store whose section hands out its live record (not a copy)."""

    def section(self, name):
        with self._lock:
            return self._doc.setdefault(name, {})


def test_cfg_leaves_the_stores_record_alone():
    store = LiveStore({"listing": {"templates": [{"name": "mine"}], "enabled": True}})
    lister = L.Lister(store)
    assert lister.cfg()["templates"] == [{"name": "mine"}]
    assert lister.cfg()["templates"] == [{"name": "mine"}]
    assert store.doc()["listing"]["templates"] == [{"name": "mine"}]


# ----------------------------------------------------------- provider --

def test_provider_answers(caplog_core=None):
    lister = L.Lister(ConfigStore())
    assert lister._apis_for("") == (None, "")
    client = ma.MarketApis("unb=1; _m_h5_tk=a_1")
    asked = []

    def provider(account_id):
        asked.append(account_id)
        if account_id == "bad":
            raise RuntimeError("账号不存在")
        if account_id == "odd":
            return ["only one"]
        if account_id == "nonclient":
            return (object(), "x")
        return (client, "店铺A") if account_id in ("", "a1") else (None, "")

    lister.attach_client_provider(provider)
    assert lister._client_provider is provider
    got, name = lister._apis_for("")
    assert got is client and name == "店铺A"
    assert lister._apis_for("a2") == (None, "")
    for failing in ("bad", "odd", "nonclient"):
        assert lister._apis_for(failing) == (None, "")
    assert asked == ["", "a2", "bad", "odd", "nonclient"]
    lister.attach_client_provider(None)
    assert lister._apis_for("a1") == (None, "")


# ------------------------------------------------------- conformance --

NOW = 1_700_000_000.0
NORMALIZE_CASES = [
    None, {}, [], "",
    {"item_id": 123456789012, "title": "  标题\u3000", "price": "12.5", "status": " on_sale ", "x": 1},
    {"item_id": " 1 ", "price": None, "status": "   ", "source": "", "online": "false"},
    {"item_id": 0, "price": "abc", "added_at": 0, "checked_at": "7", "online": 0},
    {"price": True, "added_at": "nan", "checked_at": "inf", "online": [1]},
    {"price": "1e999", "added_at": float("nan"), "checked_at": " 3.5 ", "note": "\xa0备注\xa0"},
    {"price": [1], "title": 12.5, "desc": "d", "account_id": "a", "account_name": "n", "image_url": " u "},
    {"price": "-0.5e1", "last_error": " e ", "status": "ON_SALE", "source": "link", "online": True},
]


@pytest.mark.parametrize("raw", NORMALIZE_CASES)
def test_normalize_item_as_the_host_reads_it(raw):
    got = L.Lister._normalize_item(copy.deepcopy(raw))
    expected = ref_normalize(raw, got["added_at"])
    assert list(got) == list(expected) and got == expected


class _Text(str):
    pass


def _key(text):  # an equal key that is not the interned one
    return "".join(list(text))


STORED_ODDITIES = [
    {"item_id": _Text(" 12345678 "), "title": _Text("t"), "status": _Text("ON_SALE")},
    {_key("item_id"): "87654321", _key("title"): " 标题 ", _key("price"): 2.5, 7: "x", ("title",): "y"},
    {"item_id": "\ud800 1", "title": "a\udfff", "note": " \ud83d "},
    {"item_id": 2 ** 64 - 1, "price": 2 ** 70, "added_at": -3, "online": {"a": 1}},
    collections.OrderedDict(item_id="11112222", price="١٢.5", checked_at=1.25),
    # texts cut out of their own str: every kind of text, spaces of every width around them
    {"item_id": "\t 33334444 \n", "title": "\u3000😀 标 😀\u2028", "desc": " \U0001F600 ", "note": "\xa0abc\xa0",
     "account_name": "\u2003名\u2003", "image_url": "\x85é\x1f", "last_error": "\u3000 ", "status": "😀"},
]


@pytest.mark.parametrize("stored", [list, tuple])
def test_stored_list_read_in_place_as_the_host_reads_it(stored):
    """The list as the host keeps it is read record by record where it lies;
    each entry must come out as the host's own reading of it, whatever its
    values, and the records themselves stay untouched."""
    entries = [e for e in NORMALIZE_CASES if e is not None and not isinstance(e, (list, str))] + [None, ""]
    entries += STORED_ODDITIES
    before = copy.deepcopy(entries)
    store = ConfigStore({"listing": {"my_items": stored(entries)}})
    got = L.Lister(store).my_items()
    assert len(got) == len(entries)
    for raw, item in zip(entries, got):
        expected = ref_normalize(raw, item["added_at"])
        assert list(item) == list(expected) and item == expected, raw
    assert entries == before


# Every kind of member a stored list holds in practice, in every field: the
# entry must come out as the host reads it, down to each value's type and
# form (0.0 against -0.0, 1.0 against True, a str against its subclass).
MEMBER_VALUES = [
    None, True, False, 0, 1, -7, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1, 10 ** 30,
    0.0, -0.0, 2.5, float("nan"), float("inf"), -float("inf"), 1e300, 5e-324,
    "", " ", "\u3000\xa0", "x", " x ", "\tx\n", "\x85é\x1f", " 标题\u3000", "😀 ", " \ud800 ",
    "1.5", "-0", "-0.0", "007", "1_000", " 2 ", "1e3", ".5", "5.", "+1", "-", "1.2.3", "١٢.5", "0x10",
    "nan", "-inf", "9" * 40, "9" * 41, "1" * 20 + "." + "1" * 19, "0.1", "123456789012345678.25",
    "2.2250738585072011e-308", _Text(" x "), _Text("x"), _Text("2.5"), _Text(""),
]
FIELDS = ["item_id", "title", "desc", "account_id", "account_name", "price", "status", "image_url", "source",
          "note", "added_at", "checked_at", "online", "last_error"]


def typed(entry):
    return [(k, type(v), repr(v)) for k, v in entry.items()]


@pytest.mark.parametrize("field", FIELDS)
def test_stored_members_read_as_the_host_reads_them(field):
    entries = [{field: v} for v in MEMBER_VALUES] + [{f: v for f in FIELDS} for v in MEMBER_VALUES]
    store = ConfigStore({"listing": {"my_items": copy.deepcopy(entries)}})
    got = L.Lister(store).my_items()
    for raw, item in zip(entries, got, strict=True):
        expected = ref_normalize(raw, item["added_at"])
        assert typed(item) == typed(expected), raw
        assert typed(item) == typed(L.Lister._normalize_item(raw) | {"added_at": item["added_at"]}), raw


def test_plain_decimals_read_as_the_host_reads_them():
    """Plain decimal texts of every length up to past the quick reader's
    limit, rounding cases among them, each read as float() reads it."""
    rng = random.Random(32)
    texts = ["0." + "0" * 20 + "1", "9007199254740993", "0.30000000000000004", "1" * 23 + ".5", "-" + "9" * 39]
    for _ in range(3000):
        whole, fraction = rng.randint(1, 24), rng.randint(0, 18)
        text = rng.choice(["", "-"]) + "".join(rng.choice("0123456789") for _ in range(whole))
        texts.append(text + ("." + "".join(rng.choice("0123456789") for _ in range(fraction)) if fraction else ""))
    store = ConfigStore({"listing": {"my_items": [{"price": t} for t in texts]}})
    got = [i["price"] for i in L.Lister(store).my_items()]
    assert [repr(g) for g in got] == [repr(ref_number(t)) for t in texts]


def test_reading_the_list_holds_no_reference_it_does_not_hand_out():
    """Reading the list many times leaves every stored value with the
    references it had: the answers are gone, so nothing else may hold one."""
    values = ["".join("item"), "".join(" padded "), 12_345_678_901, 2.5, "".join("3.25"), 10 ** 30, [1], {"a": 1}]
    entries = [{"item_id": values[0], "title": values[1], "desc": values[2], "price": values[3],
                "checked_at": values[4], "note": values[5], "image_url": values[6], "x": values[7]},
               {"title": values[6], "added_at": values[2], "online": values[7]}]
    store = ConfigStore({"listing": {"my_items": entries}})

    class Same:  # the store's own list each time, not a copy
        def section(self, name):
            return {"my_items": entries}

        def update(self, patch):
            store.update(patch)

    lister = L.Lister(Same())
    before = [sys.getrefcount(v) for v in values]
    for _ in range(200):
        answer = lister.my_items()
    del answer
    assert [sys.getrefcount(v) for v in values] == before


def test_stored_list_with_keys_of_its_own():
    """A list read from a file holds keys equal to the names but not the same
    objects; keys of other types sit beside them."""
    entries = json.loads(json.dumps([{"item_id": " 12345678 ", "title": "t", "price": "2.5", "online": 1},
                                     {"status": " ON_SALE ", "added_at": 5, "note": None}]))
    entries[1][3] = "x"
    store = ConfigStore({"listing": {"my_items": entries}})
    got = L.Lister(store).my_items()
    assert [typed(i) for i in got] == [typed(ref_normalize(e, i["added_at"])) for e, i in zip(entries, got)]


def test_entries_handed_out_are_ordinary_dicts():
    """The entries share their key table; what the host does to one must show
    in that one alone, as with dicts of its own."""
    store = ConfigStore({"listing": {"my_items": [{"item_id": str(10_000_000 + n)} for n in range(3)]}})
    first, second, third = L.Lister(store).my_items()
    plain = dict(first)
    for n in range(40):  # past any table a class shares
        first[f"k{n}"] = n
        plain[f"k{n}"] = n
    del first["title"], plain["title"]
    first["title"] = plain["title"] = "back"
    second.pop("desc")
    third.clear()
    assert list(first.items()) == list(plain.items()) and json.loads(json.dumps(first)) == plain
    assert list(second) == [f for f in FIELDS if f != "desc"] and "k0" not in second
    assert third == {} and copy.deepcopy(first) == first and dict(first) == first
    again = L.Lister(store).my_items()
    assert [list(e) for e in again] == [FIELDS] * 3


def test_stored_list_written_back_normalised():
    entries = [{"item_id": " 12345678 ", "title": " t ", "price": "1.5", "extra": 1},
               {"item_id": 87654321, "status": " ON_SALE ", "online": 1}, {"item_id": "12345678"}, {"item_id": ""},
               {"item_id": "11112222", "price": float("inf"), "added_at": 5}]
    store = ConfigStore({"listing": {"my_items": entries}})
    lister = L.Lister(store)
    assert lister.remove_my_items(["11112222"]) == {"ok": True, "removed": 1, "total": 4}
    saved = store.doc()["listing"]["my_items"]
    assert saved == [ref_normalize(entries[0], saved[0]["added_at"]), ref_normalize(entries[1], saved[1]["added_at"])]
    assert lister.my_items() == saved


def test_normalize_item_refuses_what_is_no_record():
    with pytest.raises(AttributeError):
        L.Lister._normalize_item(5)
    lister = L.Lister(ConfigStore({"listing": {"my_items": [{"item_id": "12345678"}, "text"]}}))
    with pytest.raises(AttributeError):
        lister.my_items()


@pytest.mark.parametrize("status", [None, 0, 1, 2, "", " 在售中 ", "在售", "0", "1", "已下架", "下架", "草稿",
                                    "审核中", "审核", "被驳回", "已驳回", "REJECT", "on_sale", "ON_SALE ", "x"])
def test_online_status_to_local(status):
    assert L._online_status_to_local(status) == ref_status(status)


FW = "１２３４５６７８９"  # full-width digits
PARSE_CASES = [
    "1234567890123", "https://www.goofish.com/item?id=1234567890123", "https://x/item?itemId=12345678901&spm=a.b",
    "1234567", "123456789012345678901", "id=123456789012345678901", "12345678 then id=87654321",
    "uid=123456789012345678901", "ITEMID=12345678", FW, f"id={FW}", "item_id=12345678", "", "   ", None,
    "abc12345678def", "【闲鱼】https://m.tb.cn/h.abc 点击链接 12345678", "12345678\n87654321", 1234567890,
]


@pytest.mark.parametrize("text", PARSE_CASES)
def test_parse_item_id_as_the_patterns_read(text):
    assert L.parse_item_id(text) == ref_parse(text)


SPLIT_CASES = [
    "12345678，87654321", "12345678；87654321", "12345678、87654321", "12345678,87654321", "12345678;87654321",
    "12345678\n87654321", "  \n\t ", "abc 12345678", "1234\n5678", f"{FW}\u300012345678",
    "\n\n https://x/?id=12345678&a=1 ,,; 99999999 \n", "a\x1cb 12345678\x85",
]


@pytest.mark.parametrize("text", SPLIT_CASES)
def test_split_item_ids_as_the_patterns_read(text):
    assert L.split_item_ids(text) == ref_split(text)


# ------------------------------------------------------ descriptions --

def nest(depth, leaf):
    node = leaf
    for _ in range(depth):
        node = {"x": node}
    return node


@pytest.mark.parametrize("info, expected", [
    ("text", ""), (5, ""), (None, ""),
    ({"data": {"item": {"desc": "说明"}}}, "说明"),
    (nest(4, {"desc": "found"}), "found"),
    (nest(5, {"desc": "lost"}), ""),
    ({"desc": "abc", "itemDesc": "abcd"}, "abcd"),
    ({"desc": "abc", " ItemDesc ": "xyz"}, "abc"),
    ({"desc": "  abcd  ", "sub": {"description": "abcde"}}, "abcd"),
    ({"list": [{}] * 49 + [{"desc": "fifty"}]}, "fifty"),
    ({"list": [{}] * 50 + [{"desc": "fifty-one"}]}, ""),
    ({"list": ["desc", {"descText": "no"}]}, ""),
])
def test_extract_desc(info, expected):
    assert L.Lister._extract_desc(info) == expected


def test_extract_desc_bounds():
    # 400 nodes: the detail, a list, then records; the candidate sits past the bound
    many = {"a": {"desc": "late"}, "z": [{"k": {}} for _ in range(50)] * 1}
    assert L.Lister._extract_desc(many) == "late"  # within 1 + 1 + 50 + 50 + 1 nodes
    crowd = {"a": {"desc": "late"}, "z": [[{} for _ in range(50)] for _ in range(50)]}
    assert L.Lister._extract_desc(crowd) == ""  # 2550 nodes before it, the search stops at 400
    assert L.Lister._extract_desc({"desc": "长" * 6000}) == "长" * 5000


@pytest.mark.parametrize("text, expected", [
    ("<p>a</p><p>b</p>", "a b"),
    ("one\n\n\n\ntwo", "one\n\ntwo"),
    ("a<>b", "a<>b"),
    ("a<" + "x" * 201 + ">b", "a<" + "x" * 201 + ">b"),
    ("A&amp;lt;B", "A<B"),
    ("a\tb", "a\tb"), ("a\t\tb", "a b"), ("a\u3000\u3000b&nbsp;&quot;c&gt;", "a b \"c>"),
    ("\r\n x \r\n\r\n\r\n y\u2028\u2028z ", "x\n\ny\n\nz"),
    (None, ""), ("", ""),
])
def test_strip_html(text, expected):
    assert L.Lister._strip_html(text) == expected


# ------------------------------------------------------- local list --

def lister_with(items=None, **section):
    doc = {"listing": dict(section, my_items=items)} if items is not None else {}
    store = ConfigStore(doc)
    return L.Lister(store), store


def test_my_items_and_save():
    lister, store = lister_with([{"item_id": 12345678, "title": "a"}, {"item_id": "", "title": "x"},
                                 {"item_id": 12345678, "title": "b"}])
    assert [i["item_id"] for i in lister.my_items()] == ["12345678", "", "12345678"]
    saved = lister.save_my_items([{"item_id": "1", "title": "first"}, {"item_id": " 1 ", "title": "second"}])
    assert [(i["item_id"], i["title"]) for i in saved] == [("1", "first")]
    assert store.doc()["listing"]["my_items"] == saved
    assert lister.save_my_items(None) == [] and store.doc()["listing"]["my_items"] == []


def test_save_when_the_store_fails_still_answers():
    lister, store = lister_with([])
    store.fail_calls = True
    assert [i["item_id"] for i in lister.save_my_items([{"item_id": "12345678"}])] == ["12345678"]


@pytest.mark.parametrize("listing", [None, {"my_items": None}, {"my_items": []}, {"my_items": {}}, {"other": 1}])
def test_a_list_the_store_cannot_hand_over_reads_as_empty(listing):
    store = ConfigStore({} if listing is None else {"listing": listing})
    lister = L.Lister(store)
    store.fail_calls = listing is None  # no section at all: the store itself failing
    assert lister.my_items() == []
    removed = lister.remove_my_items(["12345678"])
    if listing is None:  # a writer never takes a failed read for an empty list
        assert removed == {"error": "读取本地商品清单失败：config store unavailable (section)"}
    else:
        assert removed == {"ok": True, "removed": 0, "total": 0}


ADD_ERRORS = [
    ("", {"error": "请粘贴商品链接或商品 ID"}),
    (" \n ，", {"error": "请粘贴商品链接或商品 ID"}),
    ("abc " + "x" * 60 + " a b c d e f",
     {"error": "没能从输入里识别出商品 ID（应为 8~20 位数字，或直接粘贴闲鱼商品链接）",
      "bad": ["abc", "x" * 40, "a", "b", "c"]}),
]


@pytest.mark.parametrize("text, expected", ADD_ERRORS)
def test_add_error_forms_write_nothing(text, expected):
    lister, store = lister_with([{"item_id": "12345678"}])
    asked = []
    lister.attach_client_provider(lambda a: asked.append(a) or (None, "n"))
    assert lister.add_my_items(text) == expected
    assert [c for c in store.calls if c[0] == "update"] == []
    assert asked == ([""] if "bad" in expected else [])  # a blank paste asks no provider


def test_add_items():
    lister, store = lister_with([{"item_id": "12345678", "title": "old"}])
    lister.attach_client_provider(lambda a: (None, "店铺" + a))
    out = lister.add_my_items("12345678 87654321 x\nhttps://a/?id=11112222&s=1 87654321 " + "y" * 50 +
                              " z", "acc", "备注")
    assert out == {"ok": True, "added": ["87654321", "11112222"], "added_count": 2,
                   "dup": ["12345678", "87654321"], "bad": ["x", "y" * 40, "z"], "total": 3}
    items = lister.my_items()
    assert items[0]["title"] == "old"
    new = items[1]
    assert (new["account_id"], new["account_name"], new["note"], new["source"], new["status"]) == \
        ("acc", "店铺acc", "备注", "link", "UNKNOWN")
    again = lister.add_my_items("12345678")  # only duplicates: written back unchanged
    assert again["added"] == [] and again["added_count"] == 0 and again["total"] == 3
    assert lister.my_items()[2]["account_name"] == "店铺acc"


def test_add_without_provider_leaves_the_name_empty():
    lister, _ = lister_with([])
    out = lister.add_my_items("12345678", account_id="a9")
    assert out["added"] == ["12345678"]
    assert (lister.my_items()[0]["account_id"], lister.my_items()[0]["account_name"]) == ("a9", "")
    assert lister.add_my_items(87654321)["added"] == ["87654321"]  # an id given as a number
    assert lister.add_my_items("  11112222\u3000")["added"] == ["11112222"]


@pytest.mark.parametrize("ids, expected, left", [
    ([], {"error": "未指定要删除的商品"}, None),
    (None, {"error": "未指定要删除的商品"}, None),
    ([" ", ""], {"error": "未指定要删除的商品"}, None),
    (["99999999"], {"ok": True, "removed": 0, "total": 3}, ["12345678", "87654321", "11112222"]),
    ([" 12345678 ", 87654321], {"ok": True, "removed": 2, "total": 1}, ["11112222"]),
])
def test_remove_items(ids, expected, left):
    lister, store = lister_with([{"item_id": "12345678"}, {"item_id": 87654321}, {"item_id": "11112222"}])
    assert lister.remove_my_items(ids) == expected
    updates = [c for c in store.calls if c[0] == "update"]
    if left is None:
        assert updates == []
    else:
        assert [i["item_id"] for i in store.doc()["listing"]["my_items"]] == left


def test_integers_beyond_64_bits_keep_their_digits():
    big = 99999999999999999999
    lister, store = lister_with([{"item_id": big}, {"item_id": str(-big)}, {"item_id": "12345678"}], deep={"n": [big]})
    assert [i["item_id"] for i in lister.my_items()] == [str(big), str(-big), "12345678"]
    assert lister.cfg()["deep"] == {"n": [big]} and type(lister.cfg()["deep"]["n"][0]) is int
    assert lister.remove_my_items([big, -big]) == {"ok": True, "removed": 2, "total": 1}
    assert [i["item_id"] for i in store.doc()["listing"]["my_items"]] == ["12345678"]


def test_eight_threads_adding_lose_nothing():
    lister, store = lister_with([])
    ids = [[f"{t}{n:07d}" for n in range(10)] for t in range(1, 9)]
    barrier = threading.Barrier(8)

    def add(batch):
        barrier.wait(5)
        for i in batch:
            lister.add_my_items(i)

    threads = [threading.Thread(target=add, args=(b,)) for b in ids]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads)
    stored = {i["item_id"] for i in store.doc()["listing"]["my_items"]}
    assert stored == {i for b in ids for i in b}


@pytest.mark.parametrize("member, expected", [
    ({1: "a", "1": "b"}, {"1": "b"}), ({"1": "b", 1: "a"}, {"1": "a"}),
    ({"x": 0, 2: "a", "2": "c", "y": {3: 1, "3": 2}}, {"x": 0, "2": "c", "y": {"3": 2}}),
    ({"k": "v", "\udc80": 1, "中": [{"a": 1}, {"a": 2}]}, {"k": "v", "\udc80": 1, "中": [{"a": 1}, {"a": 2}]}),
])
def test_records_cross_as_the_host_would_write_them(member, expected):
    """A key whose text form repeats another keeps the first place and takes
    the last value, in both directions of the crossing; members keep their order."""
    cfg = L.Lister(ConfigStore({"listing": {"m": member}})).cfg()
    assert cfg["m"] == expected and list(cfg["m"]) == list(expected)
