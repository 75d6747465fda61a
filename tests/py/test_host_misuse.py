"""What a host's developer is told when the host hands the modules something
of the wrong shape: a configuration store without the calls the module
makes, a hook that cannot be called, a missing host module, a provider whose
answer is no (client, name) pair, a send after stop(), a bare str where a
list of ids or accounts is taken, no base directory. One table of mistake ->
message; the cases whose warning is logged once per process run in an
interpreter of their own."""
import sys

import pytest

from harness.own_interpreter import run_cases

from app import (account_hub, lister as lister_mod, live_link, market_apis, reply_rules, reviewer, scan_login,
                 ship_book, shipper, verify_desk)
from config_store import ConfigStore  # noqa: E402
from fakes.core_log import CoreLog  # noqa: E402
from state import RuntimeState  # noqa: E402

COOKIE = "unb=2200123; tracknick=seller; _m_h5_tk=abc_1700000000000; cookie2=c2"
HUB_CALLS = "it calls get() without arguments, section(name), update(patch) and feature(name, default) on it"
DICT_HINT = "(a plain dict is no configuration store: its get takes a key)"


class ReadOnlyStore:
    """A store that can be read but not written."""

    def get(self):
        return {}

    def section(self, name):
        return {}


def _send(cid, to, text):
    pass


# ---- a store without the calls the receiver makes: refused where it is handed over

@pytest.mark.parametrize("make, receiver, calls, lacks", [
    (lambda s: account_hub.AccountHub(s), "AccountHub(config)", HUB_CALLS, "dict has no section()"),
    (lambda s: lister_mod.Lister(s), "Lister(config_store)",
     "it calls get() without arguments, section(name) and update(patch) on it", "dict has no section()"),
    (lambda s: lister_mod.init_lister(s), "init_lister(config_store)",
     "it calls get() without arguments, section(name) and update(patch) on it", "dict has no section()"),
    (lambda s: reviewer.Reviewer(s), "Reviewer(config_store)", "it calls section(name) on it", "dict has no section()"),
    (lambda s: reviewer.init_reviewer(s), "init_reviewer(config_store)", "it calls section(name) on it",
     "dict has no section()"),
    (lambda s: reply_rules.ReplyRules(s), "ReplyRules(config_store)", "it calls section(name) on it",
     "dict has no section()"),
    (lambda s: live_link.DivuziDidova(s, RuntimeState()), "DivuziDidova(config_store)",
     "it calls get() without arguments, section(name) and feature(name, default) on it",
     "dict has no section()"),
    (lambda s: shipper.Shipper(s, _send, RuntimeState()), "Shipper(config_store)", "it calls section(name) on it",
     "dict has no section()"),
    (lambda s: ship_book.pending(s), "ship_book.pending(config_store)", "it calls section(name) on it",
     "dict has no section()"),
    (lambda s: ship_book.ship_cfg(s), "ship_book.ship_cfg(config_store)", "it calls section(name) on it",
     "dict has no section()"),
    (lambda s: ship_book.set_mode(s, "712345678", "manual"), "ship_book.set_mode(config_store)",
     "it calls section(name) and update(patch) on it", "dict has no section()"),
    (lambda s: verify_desk.VerifyDesk(s, None, "."), "VerifyDesk(config)", None, None),
])
def test_a_dict_as_the_configuration_store_is_refused_naming_what_the_module_calls(make, receiver, calls, lacks):
    if calls is None:
        make({})  # the desk calls only get(), which a dict answers with a TypeError of its own
        return
    with pytest.raises(TypeError) as raised:
        make({"accounts": []})
    text = str(raised.value)
    assert text.startswith(f"{receiver} needs the host's configuration store: {calls}, and {lacks}"), text
    assert text.endswith(DICT_HINT)


def test_a_store_that_cannot_write_is_refused_by_a_receiver_that_writes_and_taken_by_one_that_reads():
    store = ReadOnlyStore()
    with pytest.raises(TypeError, match=r"^AccountHub\(config\) needs .* and ReadOnlyStore has no update\(\)$"):
        account_hub.AccountHub(store)
    assert ship_book.pending(store)["count"] == 0
    assert reviewer.Reviewer(store).config is store


# ---- hooks and providers: refused when set, None detaches

def _provider_cases(tmp_path):
    store = ConfigStore({})
    hub = account_hub.AccountHub(store)
    eng = lister_mod.Lister(store)
    rev = reviewer.Reviewer(store)
    ship = shipper.Shipper(store, _send, RuntimeState())
    login = scan_login.QRLoginManager(lambda cookie, user_id: None)
    return [
        ("AccountHub.on_cookie_updated", lambda v: setattr(hub, "on_cookie_updated", v),
         lambda: hub.on_cookie_updated),
        ("QRLoginManager's on_success", lambda v: setattr(login, "on_success", v), lambda: login.on_success),
        ("QRLoginManager's on_success", lambda v: scan_login.QRLoginManager(v), None),
        ("Lister.attach_client_provider's provider", eng.attach_client_provider, lambda: eng._client_provider),
        ("Reviewer.attach_client_provider's provider", rev.attach_client_provider, None),
        ("Shipper.send_image_fn", lambda v: setattr(ship, "send_image_fn", v), None),
        ("Shipper.attach_user_item_provider's provider", ship.attach_user_item_provider,
         lambda: ship._user_item_provider),
        ("Shipper.attach_buyer_provider's provider", ship.attach_buyer_provider, lambda: ship._buyer_provider),
    ]


def test_a_hook_or_provider_that_cannot_be_called_is_refused_when_set_and_none_detaches(tmp_path):
    for what, set_it, read in _provider_cases(tmp_path):
        with pytest.raises(TypeError, match=f"^{what} must be callable or None, not str$"):
            set_it("not callable")
        set_it(print)
        set_it(None)
        if read is not None:
            assert read() is None, what
    with pytest.raises(TypeError, match="^Shipper's send_fn must be callable, not NoneType$"):
        shipper.Shipper(ConfigStore({}), None, RuntimeState())


# ---- a provider's answer of the wrong shape: the refusal says what came

def test_a_provider_of_the_wrong_shape_keeps_the_refusal_and_adds_what_it_answered():
    apis = market_apis.MarketApis(COOKIE)
    eng = lister_mod.Lister(ConfigStore({}))
    eng.attach_client_provider(lambda account_id: apis)
    assert eng.locate("A") == {"error": "账号凭证不可用（提供者的回答应为（客户端, 名称）二元组，收到的是 "
                                        "app.market_apis.MarketApis）"}
    eng.attach_client_provider(lambda account_id: ("not a client", "名A"))
    assert eng.locate("A") == {"error": "账号凭证不可用（提供者给出的客户端应为 MarketApis 或 None，收到的是 str）"}
    eng.attach_client_provider(lambda account_id: (None, "名A"))
    assert eng.locate("A") == {"error": "账号凭证不可用"}   # no client, said plainly: nothing to add

    rev = reviewer.Reviewer(ConfigStore({"polish": {"items": ["712345678"]}}))
    rev.attach_client_provider(lambda: (apis, "名A"))
    assert rev.run_review_now("3300000001") == {
        "error": "账号凭证不可用（提供者的回答应为 MarketApis 或 None，收到的是 tuple）"}
    rev.attach_client_provider(lambda: None)
    assert rev.run_review_now("3300000001") == {"error": "账号凭证不可用"}


# ---- sending after stop()

def test_send_text_after_stop_says_the_client_is_stopped():
    client = live_link.DivuziDidova(ConfigStore({}), RuntimeState(), cookie=COOKIE)
    with pytest.raises(RuntimeError, match="^连接尚未建立，无法发送消息$"):
        client.send_text("48112233", "3300777", "在的")
    client.stop()
    for send in (client.send_text, client.send_image):
        with pytest.raises(RuntimeError, match="^连接尚未建立，无法发送消息（客户端已停止）$"):
            send("48112233", "3300777", "https://img.example/a.png")


# ---- a bare str where a list of ids or accounts is taken

TEMPLATE = {"name": "模板", "title": "网盘年卡", "desc": "付款后自动发码", "price": 88.0, "stock": 1, "images": ["a.png"],
            "cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t9",
            "location": {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区"}}
IDS = {"error": "商品 ID 应以列表传入，收到的是一个字符串"}
ACCOUNTS = {"error": "目标账号应以列表传入，收到的是一个字符串"}


@pytest.mark.parametrize("call, answer", [
    (lambda eng: eng.remove_my_items("712345678"), IDS),
    (lambda eng: eng.check_my_items("712345678"), IDS),
    (lambda eng: eng.fetch_desc("712345678"), IDS),
    (lambda eng: eng.submit_offshelf_from_list("712345678"), IDS),
    (lambda eng: eng.submit_publish(TEMPLATE, "acc1"), ACCOUNTS),
    (lambda eng: eng.submit_copy("712345678", TEMPLATE, "acc1"), ACCOUNTS),
])
def test_a_bare_str_where_a_list_is_taken_is_refused_with_the_calls_own_error_record(call, answer):
    items = [{"item_id": i, "title": "t", "account_id": "acc1"} for i in ("712345678", "7", "1")]
    store = ConfigStore({"listing": {"enabled": True, "dry_run": True, "my_items": items}})
    eng = lister_mod.Lister(store)
    assert call(eng) == answer
    assert [e["item_id"] for e in eng.my_items()] == ["712345678", "7", "1"]
    assert eng.list_tasks() == []


# ---- missing host modules

def test_a_missing_host_module_is_named_with_what_it_must_provide(monkeypatch):
    store = ConfigStore({"accounts": [{"id": "a1", "name": "店一", "cookie": COOKIE, "enabled": True}]})
    hub = account_hub.AccountHub(store)
    cases = [
        ("state", hub.load_all, "RuntimeState(), whose objects offer update(**fields), snapshot(), add_order("),
        ("ai_agent", lambda: live_link.DivuziDidova(store, RuntimeState(), cookie=COOKIE),
         "AIAgent(config_store), whose objects offer is_enabled(), generate_reply("),
        ("safety", lambda: live_link.DivuziDidova(store, RuntimeState(), cookie=COOKIE),
         "SafetyFilter(config_store), whose objects offer is_blacklisted(user_id) and is_whitelisted(user_id)"),
    ]
    for module, call, offers in cases:
        monkeypatch.setitem(sys.modules, module, None)
        with pytest.raises(ModuleNotFoundError) as raised:
            call()
        assert raised.value.name == module
        assert str(raised.value).startswith(f"No host module named '{module}': the host must provide it, offering "
                                            f"{offers}"), str(raised.value)
        monkeypatch.delitem(sys.modules, module)


def test_a_notice_without_the_notifier_module_warns_naming_it(monkeypatch, base_dir):
    from fakes.core_log import own_log_file
    logs = CoreLog(own_log_file())
    monkeypatch.setitem(sys.modules, "notifier", None)
    ship = shipper.Shipper(ConfigStore({"ship": {"identify_retry_seconds": 0, "rules": []}}), _send, RuntimeState())
    ship.on_order_event("买家已付款", "3300777", "", "{}")
    warnings = logs.at("WARNING")
    assert any("No host module named 'notifier': the host must provide it, offering notify(kind, title, content, "
               "level, dedupe_key=..., account=...), reconnect_ok" in w for w in warnings), warnings


# ---- no base directory: the current folder, said once (a process's first fallback warns)

def case_no_paths_module_falls_back_to_the_current_folder_with_one_warning(tmp_path, monkeypatch):
    from app import cardpool
    from fakes.core_log import own_log_file
    logs = CoreLog(own_log_file())
    monkeypatch.chdir(tmp_path)
    monkeypatch.setitem(sys.modules, "paths", None)
    assert cardpool.cards_dir() == str(tmp_path / "data" / "cards")
    cardpool.stats("712345678")
    lines = [w for w in logs.at("WARNING") if w.startswith("[基础目录]")]
    assert lines == [f"[基础目录] 基础目录不可用（No host module named 'paths': the host must provide it, offering "
                     f"get_base_dir(), answering the base directory），改用当前目录: {tmp_path}"]


def case_a_base_dir_of_none_falls_back_to_the_current_folder_with_one_warning(tmp_path, monkeypatch):
    import paths
    from app import cardpool
    from fakes.core_log import own_log_file
    logs = CoreLog(own_log_file())
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(paths, "get_base_dir", lambda: None)
    assert cardpool.cards_dir() == str(tmp_path / "data" / "cards")
    assert not (tmp_path / "None").exists()
    cardpool.cards_dir()
    lines = [w for w in logs.at("WARNING") if w.startswith("[基础目录]")]
    assert lines == [f"[基础目录] 基础目录不可用（get_base_dir() 返回了 None），改用当前目录: {tmp_path}"]

    desk = verify_desk.init_verify_desk(ConfigStore({}), None, None)
    assert desk.base_dir == str(tmp_path)
    assert [w for w in logs.at("WARNING") if w.startswith("[风控处理]")] == [
        f"[风控处理] 未给出基础目录，浏览器资料目录改放在当前目录下: {tmp_path}"]


test_no_base_directory = run_cases(globals())
