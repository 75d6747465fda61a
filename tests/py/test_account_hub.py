"""app.account_hub without a connection: the issue classification, the
cookie's user id, the stored slots (migration, loading, adding, removing),
the write-back and merge of slots of one marketplace user, and the
aggregate - against the host stand-ins (tests/py/host) and the real live
client and shipper, which connect nothing until started."""
import gc
import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import account_hub as ah  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from event_store import EventStore  # noqa: E402
import state  # noqa: E402

RELOGIN = "登录态已失效，需要重新扫码登录"


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


def entry(account_id, cookie="", **more):
    return {"id": account_id, "name": more.pop("name", account_id.upper()), "cookie": cookie, "enabled": True,
            **more}


# ---- classification

@pytest.mark.parametrize("snap, running, kind, text", [
    ({"connected": True, "need_relogin": True, "last_error": "风控"}, True, "", ""),
    ({"need_relogin": True}, False, "cookie", RELOGIN),
    ({"need_relogin": True, "last_error": " 令牌过期 "}, True, "cookie", "令牌过期"),
    ({"last_error": "触发风控"}, False, "", ""),
    ({"last_error": "   "}, True, "", ""),
    ({"last_error": "\u3000\u00a0"}, True, "", ""),            # full-width and no-break blanks
    ({"last_error": "\u3000RGV587_ERROR\u3000"}, True, "risk", "RGV587_ERROR"),
    ({"last_error": "rgv587_error"}, True, "conn", "rgv587_error"),
    ({"last_error": "FAIL_SYS_TOKEN_EXPIRED"}, True, "cookie", "FAIL_SYS_TOKEN_EXPIRED"),
    ({"last_error": "SESSION_EXPIRED"}, True, "cookie", "SESSION_EXPIRED"),
    ({"last_error": "风控拦截，登录态异常"}, True, "risk", "风控拦截，登录态异常"),
    ({"last_error": "Connection refused"}, True, "conn", "Connection refused"),
    ({"last_error": None, "connected": 0}, True, "", ""),
    ({"last_error": 404}, True, "conn", "404"),
    ({}, True, "", ""),
])
def test_classify_issue(snap, running, kind, text):
    assert ah.classify_issue(snap, running) == {"kind": kind, "text": text}
    assert list(ah.classify_issue(snap, running)) == ["kind", "text"]


def test_hint_lists():
    assert ah._RISK_HINTS == ["风控", "滑块", "二次验证", "RGV587"]
    assert ah._COOKIE_HINTS == ["cookie", "登录态", "凭证", "session_expired", "token"]


@pytest.mark.parametrize("cookie, unb", [
    ("a=1; unb=123; b=2", "123"),
    ("  unb  =  4 5  ;x=1", "4 5"),
    ("unb=a=b=c", "a=b=c"),
    ("UNB=9", ""),
    ("unb; unb=5", ""),
    ("unb=; unb=5", ""),
    ("", ""),
    (None, ""),
    ("x=1;;unb=7", "7"),
])
def test_unb_of(cookie, unb):
    assert ah.AccountHub._unb_of(cookie) == unb


# ---- stored slots

@pytest.mark.parametrize("doc, written", [
    ({"cookie": "  unb=1; t=2 \n", "accounts": []},
     [{"id": "legacy", "name": "主账号", "cookie": "unb=1; t=2", "enabled": True}]),
    ({"cookie": " \u3000 ", "accounts": []}, None),
    ({"cookie": "unb=1", "accounts": [entry("a")]}, None),
    ({}, None),
])
def test_migration_of_the_legacy_cookie(doc, written, logs):
    store = ConfigStore(doc)
    ah.AccountHub(store)
    updates = [arg for op, arg in store.calls if op == "update"]
    assert updates == ([{"accounts": written}] if written else [])
    assert store.get().get("cookie") == doc.get("cookie")
    ah.AccountHub(store)  # once only
    assert [arg for op, arg in store.calls if op == "update"] == updates
    assert logs.at("INFO").count("已迁移旧版单账号配置到 accounts 列表") == (1 if written else 0)


def test_load_all_builds_only_loadable_entries():
    store = ConfigStore({"accounts": [
        {"id": "e1", "cookie": ""}, {"id": "e2", "cookie": "  "},
        {"id": "e3", "cookie": "unb=3", "enabled": False}, {"id": "e4", "cookie": " unb=4 "},
        {"id": "e5", "cookie": "unb=5", "enabled": 1, "name": ""}]})
    before = store.get()
    hub = ah.AccountHub(store)
    hub.load_all()
    ids = [s["account_id"] for s in hub.list_accounts()]
    assert ids == ["e4", "e5"]
    ctx = hub.get_account("e4")
    assert (ctx.name, ctx.cookie, ctx.running, ctx.client.account_id, ctx.client.account_name) == \
        ("未命名", " unb=4 ", False, "e4", "未命名")
    assert hub.get_account("e5").name == ""
    assert store.get() == before
    # wiring: the shipper counts into the slot's state and filters as its client
    assert ctx.shipper.state is ctx.state is ctx.client.state
    assert ctx.shipper.safety is ctx.client.safety
    assert (ctx.state.user_id, ctx.state._account_id) == ("4", "e4")
    # wired in C++, seen from Python as the client's own objects and methods
    assert ctx.client.shipper is ctx.shipper
    client, shipper = ctx.client, ctx.shipper
    assert (shipper.send, shipper.send_image_fn, shipper._user_item_provider, shipper._buyer_provider) == \
        (client.send_text, client.send_image, client.get_user_item, client.buyer_id_of)
    # the shipper holds its client weakly: once the slot is gone, so are they
    hub.remove_account("e4")
    del ctx, client
    gc.collect()
    assert (shipper.send, shipper._buyer_provider) == (None, None)


def test_add_get_and_remove_slots(logs):
    store = ConfigStore({"accounts": [entry("a", "unb=1"), entry("b", "unb=2"), entry("c")]})
    hub = ah.AccountHub(store)
    assert hub.get_or_default() is None
    hub.load_all()
    added = hub.add_account()
    assert list(added) == ["account_id", "name"] and added["name"] == "账号3"
    new_id = added["account_id"]
    assert len(new_id) == 8 and all(ch in "0123456789abcdef" for ch in new_id)
    assert store.get()["accounts"][-1] == {"id": new_id, "name": "账号3", "cookie": "", "enabled": True}
    assert hub.add_account(" ")["name"] == " "
    ctx = hub.get_account(new_id)
    assert (ctx.cookie, ctx.running) == ("", False)
    assert hub.get_or_default("nope").account_id == "a" and hub.get_or_default("b").account_id == "b"
    assert "[账号 账号3] 已创建，等待扫码登录" in logs.at("INFO")

    a = hub.get_account("a")
    store.update({"accounts": store.get()["accounts"] + [entry("a", name="again")]})
    hub.remove_account("a")
    assert hub.get_account("a") is None and a._retired
    assert [e["id"] for e in store.get()["accounts"]].count("a") == 0
    hub.remove_account("zz")
    info = logs.at("INFO")
    assert "[账号 A] 已停止（挂起）" in info and "账号 a 已删除" in info and "账号 zz 已删除" in info
    # a removed slot cannot be started again, by the hub or by whoever holds it
    a.start()
    a.restart()
    assert not a.running and "[账号 A] 已启动" not in logs.at("INFO")


def test_a_new_id_never_repeats_one_in_use():
    store = ConfigStore({"accounts": []})
    hub = ah.AccountHub(store)
    ids = {hub.add_account()["account_id"] for _ in range(50)}
    assert len(ids) == 50 and len(store.get()["accounts"]) == 50


def test_replacing_an_idle_context_keeps_order_and_retires_it():
    hub = ah.AccountHub(ConfigStore({"accounts": [entry("a", "unb=1"), entry("b", "unb=2")]}))
    hub.load_all()
    old = hub.get_account("a")
    new = hub._create_context("a", "A2", "unb=1")
    assert [s["account_id"] for s in hub.list_accounts()] == ["a", "b"]
    assert hub.get_account("a") is new and old._retired and not new._retired


def test_attach_store_now_and_later():
    store = ConfigStore({"accounts": [entry("a", "unb=1")]})
    hub = ah.AccountHub(store)
    hub.load_all()
    events = EventStore()
    hub.attach_store(events)
    assert hub._store is events and hub.get_account("a").state.store is events
    hub.attach_store(None)
    assert hub._store is None and hub.get_account("a").state.store is events
    later = hub._create_context("b", "B", "unb=2")
    assert later.state.store is None and later.state._account_id == "b"


class KeepsTheIdElsewhere(state.RuntimeState):
    """A host's runtime state that keeps the account id under a name of its
    own (nothing asks a host for `_account_id`)."""

    def __init__(self):
        super().__init__()
        del self._account_id

    def attach_store(self, store, account_id, account_name):
        self.store, self.shop_id, self.account_name = store, account_id, account_name


@pytest.mark.parametrize("host_state", [state.RuntimeState, KeepsTheIdElsewhere])
@pytest.mark.parametrize("events", [None, EventStore])
def test_each_shipper_knows_its_slot_whatever_the_host_state_keeps(monkeypatch, host_state, events):
    """Shop b's orders are looked up through shop b's client and recorded in
    its own delivery record: the shipper has its slot's id from the hub."""
    monkeypatch.setattr(state, "RuntimeState", host_state)
    hub = ah.AccountHub(ConfigStore({"accounts": [entry("a", "unb=1"), entry("b", "unb=2")]}))
    if events:
        hub.attach_store(events())
    hub.load_all()
    later = hub._create_context("c", "C", "unb=3")
    for ctx in (hub.get_account("a"), hub.get_account("b"), later):
        assert ctx.shipper._account_id() == ctx.account_id
        assert isinstance(ctx.state, host_state)
    if not events:
        assert later.state._account_id == "c"  # written for the host's readers of its state


# ---- aggregate

def test_aggregate_state_shapes():
    empty = ah.AccountHub(ConfigStore({})).aggregate_state()
    assert empty == {"connected": False, "accounts": [], "totals": {}} and list(empty) == ["connected", "accounts",
                                                                                           "totals"]
    hub = ah.AccountHub(ConfigStore({"accounts": [entry(x, "unb=" + x) for x in "abc"]}))
    hub.load_all()
    states = [hub.get_account(x).state for x in "abc"]
    for i, s in enumerate(states):
        s.messages_received, s.replies_sent, s.ships_sent, s.held_ships = i + 1, 2 * i, 0.5, i
    states[1].connected = True
    out = hub.aggregate_state()
    assert list(out) == ["connected", "account_count", "active_count", "messages_received", "replies_sent",
                         "ships_sent", "held_ships", "accounts"]
    assert (out["connected"], out["account_count"], out["active_count"]) == (True, 3, 0)
    assert (out["messages_received"], out["replies_sent"], out["ships_sent"], out["held_ships"]) == (6, 6, 1.5, 3)
    assert [s["account_id"] for s in out["accounts"]] == ["a", "b", "c"]
    status = out["accounts"][0]
    assert list(status)[-5:] == ["account_id", "name", "running", "cookie_configured", "issue"]


# ---- write-back and merge

@pytest.fixture
def three_slots(im_market):
    """Slot k (kept) and d (duplicate) of one user 777, o of another; items of
    both, one of them with an orphan note. Started slots connect to the
    loopback fakes."""
    store = ConfigStore({
        "accounts": [entry("k", "unb=777; a=1"), entry("d", "unb=777", user_id="777"),
                     entry("o", "unb=888", user_id="888"), entry("x", "", user_id="777")],
        "listing": {"my_items": [
            {"item_id": "1", "account_id": "d", "account_name": "D", "last_error": "所属账号已被删除"},
            {"item_id": "2", "account_id": "k", "account_name": "K", "last_error": ""},
            {"item_id": "3", "account_id": "o", "account_name": "O", "last_error": "已被删除"},
            {"item_id": "4", "account_id": "x", "account_name": "X", "last_error": "上架失败"}],
            "other": 1}})
    hub = ah.AccountHub(store)
    hub.load_all()
    return store, hub


def test_update_cookie_merges_the_same_user(three_slots, logs):
    store, hub = three_slots
    dup = hub.get_account("d")
    calls = []
    hub.on_cookie_updated = calls.append
    assert hub.update_cookie("k", "unb=777; t=9", "店K") == "777"
    doc = store.get()
    assert [e["id"] for e in doc["accounts"]] == ["k", "o"]
    assert doc["accounts"][0] == {"id": "k", "name": "店K", "cookie": "unb=777; t=9", "enabled": True,
                                  "user_id": "777"}
    items = doc["listing"]["my_items"]
    assert [(i["account_id"], i["account_name"], i["last_error"]) for i in items] == [
        ("k", "店K", ""), ("k", "K", ""), ("o", "O", "已被删除"), ("k", "店K", "上架失败")]
    assert doc["listing"]["other"] == 1
    assert hub.get_account("d") is None and dup._retired
    assert [s["account_id"] for s in hub.list_accounts()] == ["k", "o"]
    ctx = hub.get_account("k")
    assert (ctx.name, ctx.cookie, ctx.client.account_name, ctx.running) == ("店K", "unb=777; t=9", "店K", True)
    assert (ctx.state.need_relogin, ctx.state.health_note) == (False, "已重新登录")
    assert calls == ["k"]
    assert "[账号合并] 闲鱼号 777 发现 2 个重复槽位（d, x）→ 已合并到 k，迁移商品 2 条" in logs.at("WARNING")
    info = logs.at("INFO")
    assert "[账号 店K] Cookie 已保存，连接已启动（闲鱼号 777）" in info
    # order of effects: the duplicate stopped before the kept slot started
    assert info.index("[账号 D] 已停止（挂起）") < info.index("[账号 店K] 已启动")
    # writes: the entry, then the items, then the list without the duplicates
    updates = [list(arg) for op, arg in store.calls if op == "update"]
    assert updates == [["accounts"], ["listing"], ["accounts"]]
    hub.stop_all()


def test_a_failing_merge_and_a_failing_hook_only_warn(three_slots, logs):
    store, hub = three_slots
    store.update({"accounts": store.get()["accounts"] + [{"name": "no id", "user_id": "777"}]})

    def hook(account_id):
        raise ValueError("sync down")
    hub.on_cookie_updated = hook
    assert hub.update_cookie("k", "unb=777") == "777"
    warnings = logs.at("WARNING")
    # the host's own message, as it prints str(exc): a KeyError('id') reads 'id'
    assert "合并重复账号失败（不影响本次登录）：'id'" in warnings
    assert "登录后自动同步商品未能启动（不影响登录）：sync down" in warnings
    assert hub.get_account("k").running
    hub.stop_all()


class ItemWriteFails(ConfigStore):
    def update(self, patch):
        if "listing" in patch:
            raise RuntimeError("disk full")
        super().update(patch)


def test_a_failing_item_list_write_warns_with_the_hosts_message(logs):
    store = ItemWriteFails({
        "accounts": [entry("k", "unb=7", user_id="7"), entry("d", "unb=7", user_id="7")],
        "listing": {"my_items": [{"item_id": "1", "account_id": "d"}]}})
    assert ah.AccountHub(store)._merge_duplicate_by_unb("k", "7") == 1
    assert "合并账号时迁移商品归属失败: disk full" in logs.at("WARNING")
    assert [e["id"] for e in store.get()["accounts"]] == ["k"]


def test_update_cookie_without_unb(three_slots, logs):
    store, hub = three_slots
    calls = []
    hub.on_cookie_updated = calls.append
    assert hub.update_cookie("o", "t=1") == ""
    o = store.get()["accounts"][2]
    assert (o["cookie"], o["user_id"]) == ("t=1", "888")
    assert "[账号 o] Cookie 已保存，连接已启动" in logs.at("INFO")
    assert calls == ["o"]
    hub.stop_all()


@pytest.mark.parametrize("slot", ["none", "a slot without an entry"])
def test_update_cookie_that_stores_nothing_raises_naming_the_slot(three_slots, logs, slot):
    """No entry carries the id: nothing is stored, so no success line, no
    hook, and a LookupError a caller (the desk, a QR callback) can tell from
    a stored login without unb ("")."""
    store, hub = three_slots
    calls = []
    hub.on_cookie_updated = calls.append
    if slot != "none":
        hub._create_context("ghost", "幽灵", "")
    before = store.get()
    with pytest.raises(LookupError, match="ghost"):
        hub.update_cookie("ghost", "unb=777; t=1")
    assert store.get() == before and calls == []
    assert not any("Cookie 已保存" in t for t in logs.at("INFO"))
    ctx = hub.get_account("ghost")
    assert ctx is None or (ctx.cookie, ctx.running, ctx.client._cookie) == ("", False, "")
    hub.stop_all()


def raise_interrupt(account_id):
    raise KeyboardInterrupt


@pytest.mark.parametrize("where", ["the hook", "the item list's write during the merge"])
def test_an_interrupt_in_a_host_callback_ends_the_hosts_call(three_slots, logs, where):
    """KeyboardInterrupt and SystemExit raised by a host callback during a
    call the host made reach the host as its own exception, not a warning."""
    store, hub = three_slots
    if where == "the hook":
        hub.on_cookie_updated = raise_interrupt
        expected = KeyboardInterrupt
    else:
        write = store.update

        def update(patch):
            if "listing" in patch:
                raise SystemExit(3)
            write(patch)
        store.update = update
        expected = SystemExit
    with pytest.raises(expected):
        hub.update_cookie("k", "unb=777; t=9")
    assert store.get()["accounts"][0]["cookie"] == "unb=777; t=9"  # what was done before stays
    assert not [w for w in logs.at("WARNING") if "不影响" in w or "迁移商品归属失败" in w]
    hub.stop_all()


def test_update_cookie_builds_an_entry_only_slot(im_market):
    store = ConfigStore({"accounts": [{"id": "q", "cookie": "", "enabled": False}]})
    hub = ah.AccountHub(store)
    hub.load_all()
    assert hub.get_account("q") is None
    hub.update_cookie("q", "unb=5")
    ctx = hub.get_account("q")
    assert (ctx.name, ctx.cookie, ctx.running) == ("未命名", "unb=5", True)
    assert store.get()["accounts"][0]["enabled"] is True
    hub.stop_all()


class ListerWritesAfterTheMergeReads(ConfigStore):
    """Once armed, adds an item of the duplicate slot right after the next
    `get`, as the listing engine would between the merge's read of the
    accounts and its write of the item list."""
    armed = False

    def get(self):
        doc = super().get()
        if self.armed:
            self.armed = False
            items = super().get()["listing"]["my_items"]
            self.update({"listing": {"my_items": items + [{"item_id": "9", "account_id": "d", "last_error": ""}]}})
        return doc


def test_the_merge_keeps_an_item_added_while_it_runs():
    store = ListerWritesAfterTheMergeReads({
        "accounts": [entry("k", "unb=7", user_id="7"), entry("d", "unb=7", user_id="7")],
        "listing": {"my_items": [{"item_id": "1", "account_id": "d", "last_error": ""}]}})
    hub = ah.AccountHub(store)
    store.armed = True
    assert hub._merge_duplicate_by_unb("k", "7") == 2
    items = store.get()["listing"]["my_items"]
    assert [(i["item_id"], i["account_id"]) for i in items] == [("1", "k"), ("9", "k")]


@pytest.mark.parametrize("call", [
    lambda hub: hub.load_all(),
    lambda hub: hub.remove_account("a"),
    lambda hub: hub.update_cookie("a", "unb=1"),
    lambda hub: hub.persist_cookie("a", "unb=1"),
])
def test_an_entry_without_an_id_is_a_key_error(call):
    hub = ah.AccountHub(ConfigStore({"accounts": [{"name": "no id", "cookie": "unb=1"}]}))
    with pytest.raises(KeyError) as caught:
        call(hub)
    assert str(caught.value) == "'id'"


def test_persist_cookie():
    store = ConfigStore({"accounts": [entry("a", "unb=1"), entry("b", "unb=2")]})
    hub = ah.AccountHub(store)
    hub.load_all()
    hub.remove_account("b")
    hub._create_context("c", "C", "unb=3")
    assert not hub.persist_cookie("a", " \t")
    assert not hub.persist_cookie("a", "unb=1")
    assert hub.persist_cookie("a", "unb=1; new=1")
    ctx = hub.get_account("a")
    assert (ctx.cookie, ctx.client._cookie, store.get()["accounts"][0]["cookie"]) == ("unb=1; new=1",) * 3
    store.update({"accounts": store.get()["accounts"] + [entry("e", "same")]})
    assert hub.persist_cookie("e", "same")           # no context: written even when unchanged
    assert not hub.persist_cookie("c", "unb=3; x")   # no entry: nothing written
    assert hub.get_account("c").cookie == "unb=3"


def test_each_shipper_reaches_its_own_accounts_gateway_client_without_an_event_store():
    """Without an event store the slot's state still carries its account id,
    so each shipper asks the lister for its own account's client (goods are
    confirmed on the right shop)."""
    from app import market_apis as ma
    from fakes import neighbours
    lister, _ = neighbours.install()
    try:
        apis = {"a": ma.MarketApis("unb=1; _m_h5_tk=t_1"), "b": ma.MarketApis("unb=2; _m_h5_tk=t_2")}
        lister.pairs.update({k: (v, k.upper()) for k, v in apis.items()})
        hub = ah.AccountHub(ConfigStore({"accounts": [entry("a", "unb=1"), entry("b", "unb=2")]}))
        hub.load_all()
        for account_id in ("a", "b"):
            shipper = hub.get_account(account_id).shipper
            assert shipper._account_id() == account_id
            assert shipper._apis_now() is apis[account_id]
        assert lister.of("_apis_for") == [("a",), ("b",)]
    finally:
        neighbours.uninstall()
