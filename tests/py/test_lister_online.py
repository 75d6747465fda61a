"""Lister's online side against the fake gateway with real clients: the copy
source (one detail as a copy template), the on-sale reads with the account
attached, the merge into the local item list (owners, removed accounts,
partial reads, prices, writers meanwhile) and the catalog view."""
import threading
import time

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import item_details  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes.http_peer import Reply  # noqa: E402
from fakes.market_ops import MY_ITEM_API, Catalog, item_card  # noqa: E402

COOKIE_A = "unb=2200A; _m_h5_tk=tokA_1700000000000; cookie2=ca"
COOKIE_B = "unb=2200B; _m_h5_tk=tokB_1700000000000; cookie2=cb"
ACCOUNTS = [{"id": "A", "name": " 甲号 "}, {"id": "B", "name": "乙号"}]


@pytest.fixture
def clients(market):
    return {"A": ma.MarketApis(COOKIE_A), "B": ma.MarketApis(COOKIE_B)}


def make(items=(), clients=None, accounts=ACCOUNTS):
    store = ConfigStore({"listing": {"my_items": list(items)}, "accounts": accounts})
    lister = L.Lister(store)
    if clients is not None:
        lister.attach_client_provider(lambda a: (clients.get(a), f"名{a}"))
    return lister, store


def stored(store):
    return store.doc()["listing"]["my_items"]


def by_id(items):
    return {i["item_id"]: i for i in items}


def serve(market, cards, **kw):
    catalog = Catalog(cards, **kw)
    market.route(MY_ITEM_API, catalog)
    return catalog


# ------------------------------------------------------------------ copy source --

def source(market, clients, detail, item_id="123"):
    details = item_details.install(market)
    details.items[str(item_id)] = detail
    lister, _ = make(clients=clients)
    out = lister.fetch_source_item("A", item_id)
    assert out["ok"] is True and list(out) == ["ok", "template"]
    return out["template"]


def test_copy_template_fields_and_order(market, clients):
    t = source(market, clients, {"itemTitle": "标题", "title": "", "desc": None, "description": "说明",
                                 "price": "", "soldPrice": 12.5, "originalPrice": "20", "quantity": "3",
                                 "catId": 50023914, "category_id": "x",
                                 "images": "https://img.example.test/1.jpg"}, item_id=123)
    assert list(t) == ["name", "title", "desc", "price", "orig_price", "stock", "category_id", "images", "enabled"]
    assert t == {"name": "复制自 123", "title": "标题", "desc": "说明", "price": 12.5, "orig_price": 20.0, "stock": 3,
                 "category_id": "50023914", "images": ["https://img.example.test/1.jpg"], "enabled": True}
    empty = source(market, clients, {"x": 1})
    assert empty == {"name": "复制自 123", "title": "", "desc": "", "price": 0.0, "orig_price": 0.0, "stock": 1,
                     "category_id": "", "images": [], "enabled": True}


@pytest.mark.parametrize("fields, price, orig, stock", [
    ({"price": 0, "soldPrice": 9}, 0.0, 0.0, 1),                     # 0 is found, not looked past
    ({"price": "8.5", "quantity": 0, "stock": 4}, 8.5, 0.0, 1),       # so is a 0 stock
    ({"quantity": "3.0"}, 0.0, 0.0, 1),                              # no whole number
    ({"quantity": 3.7}, 0.0, 0.0, 3),
    ({"quantity": " 3 ", "price": "¥12"}, 0.0, 0.0, 3),
    ({"price": "nan", "origPrice": "inf"}, 0.0, 0.0, 1),
    ({"price": "1e999", "originalPrice": 1e9}, 0.0, 0.0, 1),
    ({"price": True, "stock": True}, 0.0, 0.0, 1),
    ({"price": 99999999, "quantity": "1e3"}, 99999999.0, 0.0, 1),
    ({"inventory": 2 ** 70}, 0.0, 0.0, 1),
])
def test_copy_numbers(market, clients, fields, price, orig, stock):
    t = source(market, clients, dict({"title": "t"}, **fields))
    assert (t["price"], t["orig_price"], t["stock"]) == (price, orig, stock)


def test_copy_pictures_keep_web_links_only(market, clients):
    pics = ["https://img.example.test/a.jpg", {"picUrl": "http://img.example.test/b.jpg"},
            {"url": "", "imageUrl": "HTTPS://img.example.test/c.jpg"}, {"other": "x"}, "", 0,
            "//img.example.test/d.jpg", "/etc/passwd", "a.jpg", r"\\host\share\a.jpg", "file:///etc/hosts",
            "C:\\pics\\e.jpg", "///x.jpg", "https://img.example.test/a.jpg", {"url": "ftp://x/y.jpg"}]
    t = source(market, clients, {"title": "t", "images": [], "picUrls": pics})
    assert t["images"] == ["https://img.example.test/a.jpg", "http://img.example.test/b.jpg",
                           "https://img.example.test/c.jpg", "https://img.example.test/d.jpg",
                           "https://img.example.test/a.jpg"]
    assert source(market, clients, {"imageUrls": "/dev/zero"})["images"] == []


def test_copy_failures(market, clients):
    details = item_details.install(market)
    details.failures["1"] = "FAIL_BIZ_GONE::" + "无" * 300
    lister, _ = make(clients=clients)
    err = lister.fetch_source_item("A", "1")["error"]
    assert len(err) == 200 and "无" in err
    assert lister.fetch_source_item("C", "1") == {"error": "账号凭证不可用"}  # no client for C
    assert make()[0].fetch_source_item("A", "1") == {"error": "账号凭证不可用"}
    assert len(details.seen) == 1


# ------------------------------------------------------------------ on-sale reads --

def test_reads_attach_the_account(market, clients):
    serve(market, [item_card("11111111", price="9.9"), item_card("22222222", price="", status=1, picInfo={})],
          top=item_card("33333333", wrap=False))
    lister, _ = make(clients=clients)
    page = lister.list_my_items("A", page=1, page_size=2)
    assert list(page) == ["ok", "page", "page_size", "total", "items", "next_page"]
    assert (page["page"], page["page_size"], page["total"], page["next_page"]) == (1, 2, 3, False)
    first = page["items"][0]
    assert list(first) == ["account_id", "account_name", "item_id", "title", "price", "price_value", "status",
                           "status_code", "image_url", "tags"]
    assert (first["account_id"], first["account_name"], first["item_id"]) == ("A", "名A", "33333333")
    row = page["items"][2]
    assert (row["price"], row["price_value"], row["status"], row["status_code"], row["image_url"], row["tags"]) == \
        ("¥", 0, "已下架", "1", "", [])
    whole = lister.list_all_my_items("A", limit=200)
    assert list(whole) == ["ok", "items", "total", "pages"] and (whole["total"], whole["pages"]) == (3, 1)


def test_read_errors(market, clients):
    market.script(MY_ITEM_API, fm.ret("FAIL_BIZ_X::" + "错" * 300))
    lister, _ = make(clients=clients)
    err = lister.list_my_items("A")["error"]
    assert len(err) == 200
    for call in (lambda l: l.list_my_items("A"), lambda l: l.list_all_my_items("A"),
                 lambda l: l.sync_from_online("A")):
        assert call(make()[0]) == {"error": "账号凭证不可用"}


# ------------------------------------------------------------------ the merge --

def fixture_list():
    return [
        {"item_id": "10000001", "account_id": "A", "account_name": "旧名", "title": "本号", "price": 5,
         "status": "ON_SALE", "image_url": "https://old/1.jpg", "last_error": "x"},
        {"item_id": "10000002", "title": "无主", "status": "ON_SALE"},
        {"item_id": "10000003", "account_id": "B", "title": "乙的", "status": "ON_SALE", "last_error": "b"},
        {"item_id": "10000004", "account_id": "X", "account_name": "删号", "title": "收编", "status": "ON_SALE"},
        {"item_id": "20000001", "account_id": "A", "title": "下架了", "status": "ON_SALE"},
        {"item_id": "20000002", "account_id": "A", "title": "早下架", "status": "OFF_SHELF", "last_error": "keep"},
        {"item_id": "20000003", "account_id": "X", "account_name": "删号", "status": "ON_SALE"},
        {"item_id": "20000004", "account_id": "Y", "status": "ON_SALE"},
        {"item_id": "20000005", "account_id": "B", "status": "ON_SALE", "last_error": "untouched"},
        {"item_id": "20000006", "status": "AUDIT"},
        {"title": "无 id"},
    ]


def online_rows():
    def row(item_id, title, price_value, status="在售", image=""):
        return {"account_id": "A", "account_name": "名A", "item_id": item_id, "title": title, "price": "¥x",
                "price_value": price_value, "status": status, "status_code": "0", "image_url": image, "tags": []}
    return [row("10000001", "新标题", 7.5, image="https://new/1.jpg"), row("10000002", "", 3),
            row("10000003", "乙新", 4), row("10000004", "收编新", 6), row("30000001", "新品", 8, image="https://n/3")]


def test_merge_of_handed_over_rows(market, clients):
    lister, store = make(fixture_list(), clients)
    log = CoreLog(LOG_FILE)
    out = lister.sync_from_online("A", online_items=online_rows())
    assert market.gateway_requests() == []
    assert list(out) == ["ok", "added", "updated", "missing", "orphan", "total", "items"]
    assert (out["added"], out["updated"], out["missing"], out["orphan"], out["total"]) == (1, 4, 3, 2, 12)
    got = by_id(stored(store))
    assert len(got) == 11 and out["items"] == stored(store)
    a = got["10000001"]
    assert (a["title"], a["price"], a["status"], a["account_name"], a["image_url"], a["online"], a["last_error"]) == \
        ("新标题", 7.5, "ON_SALE", "甲号", "https://new/1.jpg", True, "")
    assert a["checked_at"] > 0
    none = got["10000002"]
    assert (none["title"], none["account_id"], none["account_name"], none["price"]) == ("无主", "A", "甲号", 3.0)
    b = got["10000003"]
    assert (b["account_id"], b["account_name"], b["title"], b["online"], b["last_error"]) == ("B", "乙号", "乙新", True, "")
    x = got["10000004"]
    assert (x["account_id"], x["account_name"], x["last_error"]) == ("A", "甲号", "")
    log.wait("INFO", lambda t: t == "[商品收编] 10000004 原归属 X（删号）已不在册，改归本账号 A")
    new = got["30000001"]
    assert (new["source"], new["account_id"], new["account_name"], new["price"], new["online"], new["image_url"]) == \
        ("online", "A", "名A", 8.0, True, "https://n/3")
    gone = got["20000001"]
    assert (gone["online"], gone["status"], gone["last_error"]) == (False, "ON_SALE", "线上未找到该商品，可能已下架或删除")
    assert (got["20000002"]["online"], got["20000002"]["last_error"]) == (False, "keep")
    assert (got["20000003"]["status"], got["20000003"]["last_error"]) == (
        "OFF_SHELF", "所属账号（删号）已被删除，无法核实在售状态；该商品不会出现在任何账号的刷新结果里")
    assert got["20000004"]["last_error"].startswith("所属账号（Y）已被删除")
    assert got["20000005"]["last_error"] == "untouched"
    assert (got["20000006"]["online"], got["20000006"]["account_id"]) == (False, "")


class _Text(str):
    pass


def test_handed_over_rows_read_where_they_lie(market, clients):
    """Rows are read in place, a tuple as a list; odd values read as their
    text forms; the answer's list is the list as saved, in objects of its own."""
    lister, store = make(fixture_list()[:2], clients)
    rows = (dict(online_rows()[0], title=_Text(" 新 "), status=0), "not a row", None,
            {"item_id": 30000002, "title": 12.5, "status": _Text("已下架"), "price_value": "2.5", "image_url": 0},
            {"item_id": " ", "title": "空白 id 也是 id"}, {"item_id": "", "title": "无 id"})
    out = lister.sync_from_online("A", online_items=rows)
    assert (out["added"], out["updated"], out["total"]) == (2, 1, 4)
    got = by_id(stored(store))
    assert (got["10000001"]["title"], got["10000001"]["status"]) == ("新", "ON_SALE")
    new = got["30000002"]
    assert (new["title"], new["status"], new["price"], new["image_url"]) == ("12.5", "OFF_SHELF", 2.5, "")
    assert out["items"] == stored(store) == lister.my_items()
    out["items"][0]["title"] = "changed by the caller"
    assert stored(store)[0]["title"] == "新"


def test_merge_edge_cases(market, clients):
    lister, store = make(fixture_list(), clients)
    before = stored(store)
    updates = len([c for c in store.calls if c[0] == "update"])
    empty = lister.sync_from_online("A", online_items=[])
    assert list(empty) == ["ok", "added", "updated", "missing", "items", "note"]
    assert empty["note"] == "该账号当前没有在售商品" and stored(store) == before
    assert len([c for c in store.calls if c[0] == "update"]) == updates
    # two rows of one id: the later one, counted once
    out = lister.sync_from_online("A", online_items=[dict(online_rows()[0], title="一"), dict(online_rows()[0],
                                                                                              title="二")])
    assert out["updated"] == 1 and by_id(out["items"])["10000001"]["title"] == "二"


@pytest.mark.parametrize("value", [0, None, "", "abc", float("nan"), float("inf"), True, 1e9, -3])
def test_an_unreadable_online_price_keeps_the_stored_one(market, clients, value):
    lister, store = make([{"item_id": "10000001", "account_id": "A", "price": 5}], clients)
    row = dict(online_rows()[0], price_value=value)
    lister.sync_from_online("A", online_items=[row, dict(online_rows()[4], price_value=value)])
    got = by_id(stored(store))
    assert got["10000001"]["price"] == 5.0 and got["30000001"]["price"] == 0.0


def test_a_stored_duplicate_is_merged_into_the_kept_entry(market, clients):
    items = [{"item_id": "10000001", "account_id": "A", "title": "第一份"},
             {"item_id": "10000001", "account_id": "A", "title": "第二份"},
             {"item_id": "20000001", "account_id": "A"}, {"item_id": "20000001", "account_id": "A"}]
    lister, store = make(items, clients)
    out = lister.sync_from_online("A", online_items=online_rows()[:1])
    assert (out["updated"], out["missing"], out["total"]) == (1, 1, 4)
    assert [(i["item_id"], i["title"]) for i in stored(store)] == [("10000001", "新标题"), ("20000001", "")]


@pytest.mark.parametrize("cards, kw, limit", [
    (60, {}, 30),                       # more cards than the limit
    (80, {"fail_pages": (3,)}, 200),    # a later page fails
    (60, {"repeat_after": 2}, 200),     # pages of repeats announcing more
])
def test_a_partial_read_marks_nothing(market, clients, cards, kw, limit):
    serve(market, [item_card(f"3{n:07d}") for n in range(cards)], **kw)
    local = [{"item_id": "20000001", "account_id": "A", "status": "ON_SALE"},
             {"item_id": "20000003", "account_id": "X", "status": "ON_SALE"}, {"item_id": "30000000"}]
    lister, store = make(local, clients)
    out = lister.sync_from_online("A", limit=limit)
    assert (out["missing"], out["orphan"]) == (0, 0) and out["added"] > 0 and out["updated"] == 1
    got = by_id(stored(store))
    assert got["20000001"]["last_error"] == "" and got["20000003"]["status"] == "ON_SALE"
    assert got["30000000"]["online"] is True


def test_a_whole_read_marks(market, clients):
    serve(market, [item_card(f"3{n:07d}") for n in range(45)])
    lister, store = make([{"item_id": "20000001", "account_id": "A"}], clients)
    out = lister.sync_from_online("A", limit=200)
    assert (out["added"], out["missing"]) == (45, 1)
    assert len(market.gateway_requests(MY_ITEM_API)) == 3


def test_a_failing_account_list_writes_nothing(market, clients):
    lister, store = make(fixture_list(), clients)
    store.fail_calls = True
    out = lister.sync_from_online("A", online_items=online_rows())
    store.fail_calls = False
    assert out["error"].startswith("读取账号列表失败: ") and "config store unavailable (get)" in out["error"]
    assert not [c for c in store.calls if c[0] == "update"]


@pytest.mark.parametrize("accounts", [["A", "B"], {"A": {"id": "A"}, "B": {"id": "B"}}, "A,B",
                                      [{"id": "A"}, "B"]], ids=["plain ids", "a map", "a text", "one plain id"])
def test_an_unreadable_account_list_moves_nothing(market, clients, accounts):
    lister, store = make(fixture_list(), clients, accounts=accounts)
    out = lister.sync_from_online("A", online_items=online_rows())
    assert list(out) == ["error"] and out["error"].startswith("读取账号列表失败: ")
    assert not [c for c in store.calls if c[0] == "update"]
    assert stored(store) == fixture_list()


class DocumentStore(ConfigStore):
    """A store whose get() answers `doc` (the host's document as it may come)."""

    def __init__(self, doc, listing):
        super().__init__({"listing": listing})
        self.document = doc

    def get(self):
        self._check("get")
        return self.document


@pytest.mark.parametrize("doc", [None, [], [{"id": "A"}], "accounts", 7], ids=["None", "a list", "a list of records",
                                                                              "a text", "a number"])
def test_a_document_that_is_no_record_moves_nothing(doc):
    """Without a record to look "accounts" up in, no account can be told
    gone: the merge refuses as for a store that raised, and every live
    account's items stay as they are."""
    store = DocumentStore(doc, {"my_items": fixture_list()})
    out = L.Lister(store).sync_from_online("A", online_items=online_rows())
    assert list(out) == ["error"] and out["error"].startswith("读取账号列表失败: ")
    assert not [c for c in store.calls if c[0] == "update"]
    assert stored(store) == fixture_list()


def test_a_document_without_accounts_knows_no_account():
    store = DocumentStore({"listing": {}}, {"my_items": [{"item_id": "10000009", "account_id": "A"}]})
    out = L.Lister(store).sync_from_online("A", online_items=online_rows())
    assert (out["orphan"], out["missing"]) == (1, 0)
    (gone,) = [i for i in stored(store) if i["item_id"] == "10000009"]
    assert gone["status"] == "OFF_SHELF" and "已被删除" in gone["last_error"]  # A is no longer configured


def test_writers_during_a_merge_are_kept(market, clients):
    """A merge reads the marketplace outside the item-list lock: an entry
    registered while the on-sale read is slow survives the merge."""
    catalog = Catalog([item_card("10000001")])
    asked = threading.Event()

    def slow(rec):
        asked.set()
        time.sleep(0.5)
        return catalog(rec)

    market.route(MY_ITEM_API, slow)
    lister, store = make([{"item_id": "10000001", "account_id": "A"}], clients)
    result = {}
    t = threading.Thread(target=lambda: result.update(lister.sync_from_online("A")))
    t.start()
    assert asked.wait(10)
    lister.add_my_items("40000001", "B")
    assert t.is_alive()  # registered while the merge was reading
    t.join(20)
    assert not t.is_alive() and result["updated"] == 1
    assert set(by_id(stored(store))) == {"10000001", "40000001"}


# ------------------------------------------------------------------ the catalog --

CATALOG_LOCAL = [
    {"item_id": "10000001", "account_id": "A", "title": " 本地 ", "desc": "<p>说明</p>", "price": 5,
     "status": "ON_SALE", "image_url": "https://old/1.jpg", "online": False, "last_error": "e"},
    {"item_id": "10000002", "title": "无主", "status": "", "online": True},
    {"item_id": "10000003", "account_id": "X", "account_name": "删号", "title": "孤儿", "status": "DRAFT"},
    {"item_id": "10000004", "account_id": "B", "title": "乙", "status": "AUDIT", "price": 4},
]


def test_catalog_after_a_refresh(market, clients):
    serve(market, [item_card("10000001", title="线上", price="nan", status=1),
                   item_card("10000004", price="6.5", status=9)])
    lister, store = make(CATALOG_LOCAL, clients)
    view = lister.catalog("A", limit=50)
    assert list(view) == ["ok", "items", "total", "online", "orphan", "stale", "note", "missing_desc"]
    assert (view["total"], view["online"], view["orphan"], view["stale"], view["note"], view["missing_desc"]) == \
        (4, 2, 1, False, "", 3)
    rows = {r["item_id"]: r for r in view["items"]}
    first = rows["10000001"]
    assert list(first) == ["item_id", "title", "desc", "has_desc", "price", "price_text", "status", "account_id",
                           "account_name", "owner_missing", "owner_name_snapshot", "image_url", "tags", "online",
                           "last_error"]
    assert (first["title"], first["desc"], first["price"], first["price_text"], first["status"],
            first["account_name"], first["online"], first["image_url"]) == \
        ("线上", "说明", 5.0, "¥nan", "OFF_SHELF", "甲号", True, "https://img.example.test/10000001.jpg")
    # the merge stored the mapped status before the rows were built
    assert (rows["10000004"]["price"], rows["10000004"]["status"], rows["10000004"]["account_name"]) == \
        (6.5, "UNKNOWN", "乙号")
    orphan = rows["10000003"]
    assert (orphan["owner_missing"], orphan["account_name"], orphan["owner_name_snapshot"]) == (True, "", "删号")
    assert rows["10000002"]["account_id"] == "A" and rows["10000002"]["owner_missing"] is False
    assert len(market.gateway_requests(MY_ITEM_API)) == 1  # the merge was handed the rows


def test_catalog_without_a_refresh_or_a_read(market, clients):
    lister, store = make(CATALOG_LOCAL, clients)
    view = lister.catalog("", refresh=False)
    assert market.gateway_requests() == [] and (view["stale"], view["note"]) == (False, "")
    rows = {r["item_id"]: r for r in view["items"]}
    assert (rows["10000001"]["online"], rows["10000002"]["online"], rows["10000002"]["status"]) == \
        (False, True, "UNKNOWN")
    assert rows["10000002"]["account_id"] == "" and rows["10000002"]["owner_missing"] is False

    market.script(MY_ITEM_API, fm.ret("FAIL_BIZ_X::" + "慢" * 200))
    stale = lister.catalog("A")
    prefix = "无法获取线上在售列表，当前显示的是本地缓存（可能已过时）："
    assert stale["stale"] is True and stale["note"].startswith(prefix) and len(stale["note"]) == len(prefix) + 120
    assert make(CATALOG_LOCAL)[0].catalog("A")["note"].endswith("：账号凭证不可用")

    serve(market, [])
    before = stored(store)
    nothing = lister.catalog("A")
    assert (nothing["note"], nothing["stale"]) == ("已连上闲鱼，该账号当前没有在售商品", False)
    assert stored(store) == before


def test_catalog_of_an_unreadable_account_list(market, clients):
    class NoAccounts(ConfigStore):
        def get(self):
            raise RuntimeError("no document")
    store = NoAccounts({"listing": {"my_items": CATALOG_LOCAL}})
    view = L.Lister(store).catalog("A", refresh=False)
    # the id-less item is shown under the asked account, which is not known either
    assert [r["owner_missing"] for r in view["items"]] == [True, True, True, True]
    assert all(r["account_name"] == "" for r in view["items"]) and view["orphan"] == 4
    assert make([])[0].catalog(refresh=False) == {"ok": True, "items": [], "total": 0, "online": 0, "orphan": 0,
                                                   "stale": False, "note": "", "missing_desc": 0}


class _Price(float):
    pass


def test_the_saved_list_keeps_only_values_that_still_hold():
    """The write reuses a stored value object only where the entry still
    holds exactly that value: a changed field or a value of another type (a
    str or float subclass, an integer) is written anew, as the host's own
    normalisation would write it; a negative zero stays one."""
    lister, store = make([
        {"item_id": "10000001", "title": "旧标题", "price": -0.0, "status": "ON_SALE", "account_id": "A",
         "account_name": "甲号", "added_at": 1.5, "image_url": "https://img/old.jpg"},
        {"item_id": "10000002", "title": _Text("子类"), "price": _Price(3.5), "status": _Text("ON_SALE"),
         "account_id": "A", "added_at": 2, "note": " 备注 "},
        {"item_id": "10000003", "title": "不在线", "price": 0.0, "status": "OFF_SHELF", "account_id": "A"},
    ])
    rows = [{"item_id": "10000001", "title": "新标题", "price_value": 0, "status": "已下架", "image_url": ""},
            {"item_id": "10000002", "title": "", "status": "在售"},
            {"item_id": _Text("10000004"), "title": _Text("新品"), "price_value": _Price(7.5),
             "image_url": _Text("https://img/4.jpg"), "account_name": _Text("甲号")}]
    out = lister.sync_from_online("A", online_items=rows)
    assert (out["added"], out["updated"], out["missing"]) == (1, 2, 1)
    first, second, third, fourth = stored(store)
    assert (fourth["item_id"], fourth["title"], fourth["price"], fourth["image_url"]) == \
           ("10000004", "新品", 7.5, "https://img/4.jpg")
    assert [type(fourth[k]) for k in ("item_id", "title", "price", "image_url", "account_name")] == \
           [str, str, float, str, str]
    assert (first["title"], first["status"], first["image_url"], first["account_name"]) == \
           ("新标题", "OFF_SHELF", "https://img/old.jpg", "甲号")
    assert first["price"] == 0.0 and str(first["price"]) == "-0.0" and first["added_at"] == 1.5
    assert (second["title"], second["price"], second["status"], second["added_at"], second["note"]) == \
           ("子类", 3.5, "ON_SALE", 2.0, "备注")
    for field in ("title", "status", "note"):
        assert type(second[field]) is str, field
    for field in ("price", "added_at"):
        assert type(second[field]) is float, field
    assert (third["online"], third["last_error"]) == (False, "")
    assert [type(v) for e in stored(store) for v in e.values()] == \
           [type(v) for e in out["items"] for v in e.values()]
    assert out["items"] == stored(store) == lister.my_items()
    lister.remove_my_items(["10000003"])
    assert stored(store) == out["items"][:2] + out["items"][3:]
