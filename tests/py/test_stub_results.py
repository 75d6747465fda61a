"""Every public call's result against the return annotation of its stub: each
callable of each module's table (__api__) is either called here, on the
loopback fakes and the host stand-ins, and its answer checked against the
annotation (records against the TypedDicts of app/_records.pyi, host
services against the Protocols of app/_host.pyi), or named with the reason it
is not. A wrong annotation is fixed where the binding defines the name (its
typed text beside the .def)."""
import collections.abc
import os
import pathlib
import re
import sys
import types
import typing

import pytest

from harness.own_interpreter import run_cases

from fakes.core_log import use_core_env

use_core_env()

import app  # noqa: E402
from app import (account_hub as ah, cardpool as cp, item_plans as ip, lister as ls, live_link as ll,  # noqa: E402
                 market_apis as ma, proto_utils as pu, reply_rules as rr, reviewer as rv, scan_login as sl,
                 ship_book as sb, shipper as sm, verify_desk as vd)
from config_store import ConfigStore  # noqa: E402
from event_store import EventStore  # noqa: E402
from fakes import item_details, sold_orders as so  # noqa: E402
from state import RuntimeState  # noqa: E402

APP = pathlib.Path(app.__file__).resolve().parent
MODULES = {m.__name__.split(".")[1]: m for m in (pu, ma, rr, ip, ll, cp, sb, sm, ah, sl, vd, rv, ls)}

# ---------------------------------------------------------------- the stubs' own types at run time

def _stub_namespace(name, seed, lazy):
    """A hand-written stub module executed as Python under a module name of
    its own (typing resolves a TypedDict's annotations in the module that
    made it). The records run as written, so that Required is seen; the
    Protocols keep their annotations as text (lazy)."""
    text = (APP / f"{name}.pyi").read_text(encoding="utf-8")
    text = re.sub(r"^from app\._records import .*$", "", text, flags=re.M)
    module = types.ModuleType(f"stub_results_{name}")
    module.__dict__.update(seed)
    sys.modules[module.__name__] = module
    prefix = "from __future__ import annotations\n" if lazy else ""
    exec(compile(prefix + text, f"{name}.pyi", "exec"), module.__dict__)
    return module


RECORDS = _stub_namespace("_records", {}, lazy=False)
HOST = _stub_namespace("_host", {k: v for k, v in vars(RECORDS).items() if not k.startswith("__")}, lazy=True)
TYPE_NAMES = {"Any": typing.Any, "ClassVar": typing.ClassVar, "Callable": collections.abc.Callable,
              "Iterable": collections.abc.Iterable, "Mapping": collections.abc.Mapping,
              "Sequence": collections.abc.Sequence, "os": os, "re": re, "types": types,
              "app": types.SimpleNamespace(_records=RECORDS, _host=HOST, **MODULES)}


def return_annotation(module, typed):
    ret = typed.rsplit(" -> ", 1)[1]
    return eval(ret, {**TYPE_NAMES, **vars(module)})


def problems(value, tp, where="result"):
    """What in value breaks the annotation tp ([] when nothing)."""
    origin, args = typing.get_origin(tp), typing.get_args(tp)
    if tp is typing.Any or tp is object:
        return []
    if tp is None or tp is type(None):
        return [] if value is None else [f"{where}: {value!r} is not None"]
    if origin in (typing.Union, types.UnionType):
        found = [problems(value, a, where) for a in args]
        return [] if any(not p for p in found) else [f"{where}: {value!r} fits none of {tp}: {found}"]
    if origin is typing.Literal:
        return [] if value in args else [f"{where}: {value!r} not one of {args}"]
    if typing.is_typeddict(tp):
        if not isinstance(value, dict):
            return [f"{where}: {type(value).__name__} is not a dict ({tp.__name__})"]
        hints = typing.get_type_hints(tp, globalns=vars(RECORDS))
        out = [f"{where}: {tp.__name__} lacks {k!r}" for k in sorted(tp.__required_keys__) if k not in value]
        for key, hint in hints.items():
            if key in value:
                out += problems(value[key], hint, f"{where}[{key!r}]")
        return out
    if isinstance(tp, type) and getattr(tp, "_is_protocol", False):
        members = [m for m in vars(tp) if not m.startswith("__") and m not in ("_is_protocol",)
                   and not m.startswith("_abc")]
        return [f"{where}: {type(value).__name__} lacks {m!r} of {tp.__name__}" for m in members
                if not hasattr(value, m)]
    if origin is collections.abc.Callable or tp is collections.abc.Callable:
        return [] if callable(value) else [f"{where}: {value!r} is not callable"]
    if origin in (list, tuple, set, dict, collections.abc.Mapping, collections.abc.Sequence,
                  collections.abc.Iterable):
        if not isinstance(value, origin):
            return [f"{where}: {type(value).__name__} is not a {origin.__name__}"]
        if origin in (dict, collections.abc.Mapping):
            out = []
            for k, v in value.items():
                out += problems(k, args[0], f"{where} key") + problems(v, args[1], f"{where}[{k!r}]")
            return out
        if origin is tuple and not (len(args) == 2 and args[1] is Ellipsis):
            if len(args) != len(value):
                return [f"{where}: {len(value)} members, not {len(args)}"]
            return [p for i, (v, a) in enumerate(zip(value, args)) for p in problems(v, a, f"{where}[{i}]")]
        return [p for i, v in enumerate(value) for p in problems(v, args[0], f"{where}[{i}]")]
    if origin is not None:
        return [] if isinstance(value, origin) else [f"{where}: {type(value).__name__} is not {tp}"]
    if tp is float:
        return [] if isinstance(value, (int, float)) else [f"{where}: {value!r} is not a float"]
    return [] if isinstance(value, tp) else [f"{where}: {type(value).__name__} is not {tp.__name__}"]


def test_the_checker_tells_a_wrong_record_from_a_right_one():
    status = {"account_id": "a1", "name": "店", "running": False, "cookie_configured": True,
              "issue": {"kind": "", "text": ""}, "connected": False, "last_error": "", "need_relogin": False}
    assert problems(status, RECORDS.AccountStatus) == []
    assert problems([status], list[RECORDS.AccountStatus]) == []
    assert problems({**status, "issue": {"kind": "odd", "text": ""}}, RECORDS.AccountStatus)
    assert problems({k: v for k, v in status.items() if k != "running"}, RECORDS.AccountStatus)
    assert problems([{"item_id": "1"}], dict[str, RECORDS.ShipItem])   # the stub ship_book.collect_items had
    assert problems({"1": {"item_id": "1"}}, dict[str, RECORDS.ShipItem]) == []
    assert problems(ConfigStore({}), HOST.ConfigStore) == []
    assert problems({}, HOST.ConfigStore)


# ---------------------------------------------------------------- the world the calls run in

COOKIE = "unb=2200123; tracknick=seller; _m_h5_tk=abc_1700000000000; cookie2=c2"
ITEM = "712345678"
TEMPLATE = {"name": "模板", "title": "网盘年卡", "desc": "付款后自动发码", "price": 88.0, "stock": 1,
            "images": ["https://img.example/a.png"], "cat_id": "50023914", "cat_name": "点卡",
            "channel_cat_id": "201461105", "tb_cat_id": "t9",
            "location": {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区"}}
CONFIG = {
    "accounts": [{"id": "a1", "name": "店一", "cookie": COOKIE, "enabled": True}],
    "reply": {"rules": [{"keyword": "发货", "reply": "自动发", "name": "发货"},
                        {"keyword": "退.", "reply": "不退", "name": "退", "regex": True}], "default_reply": "在的",
              "item_rules": [{"item_id": ITEM, "keywords": [{"keyword": "价格", "reply": "{价格}元"}]}]},
    "ship": {"rules": [{"item_id": ITEM, "enabled": True, "deliver_type": "card", "content": "{卡密}", "price": 9.9}],
             "identify_retry_seconds": 0, "platform_confirm": False},
    "listing": {"enabled": True, "dry_run": True, "templates": [TEMPLATE],
                "my_items": [{"item_id": ITEM, "title": "网盘年卡", "price": 9.9, "account_id": "a1",
                              "status": "ON_SALE"}]},
    "review": {"enabled": True, "dry_run": True}, "polish": {"item_ids": [ITEM]},
}


@pytest.fixture
def world(market, base_dir):
    item_details.install(market)
    so.install(market, so.SoldOrderBook())
    w = types.SimpleNamespace()
    w.store = ConfigStore(CONFIG)
    w.events = EventStore()
    w.apis = ma.MarketApis(COOKIE)
    w.hub = ah.AccountHub(w.store)
    w.hub.load_all()
    w.ctx = w.hub.get_account("a1")
    w.client, w.shipper = w.ctx.client, w.ctx.shipper
    w.lister = ls.Lister(w.store, RuntimeState(), w.events)
    w.lister.attach_client_provider(lambda account_id: (w.apis, "店一"))
    w.task_id = w.lister.submit_publish(TEMPLATE, ["a1"])["task_id"]
    w.reviewer = rv.Reviewer(w.store, None, w.events)
    w.reviewer.attach_apis(w.apis)
    w.desk = vd.VerifyDesk(w.store, w.hub, str(base_dir))
    w.login = sl.QRLoginManager(lambda cookie, user_id: None)
    w.rules = rr.ReplyRules(w.store)
    w.plan = ip.find_plan(CONFIG["reply"], ITEM)
    w.picture = base_dir / "a.png"
    w.picture.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 64)
    cp.add(ITEM, "K1\nK2\nK3")
    yield w
    w.lister.stop()
    w.reviewer.stop()
    w.hub.stop_all()


def _pattern(w):
    w.rules.match_full("在吗")  # builds the rules
    return [p for p, *_ in w.rules._compiled if isinstance(p, rr.RulePattern)][0]


def _msgpack():
    return pu.MessagePackDecoder(bytes([0x92, 0x01, 0xa1, 0x61]))


CALLS = {
    # proto_utils
    "generate_sign": lambda w: pu.generate_sign("1", "t", "{}"),
    "generate_mid": lambda w: pu.generate_mid(),
    "generate_uuid": lambda w: pu.generate_uuid(),
    "generate_device_id": lambda w: pu.generate_device_id("2200123"),
    "trans_cookies": lambda w: pu.trans_cookies(COOKIE),
    "decrypt": lambda w: pu.decrypt("kgGhYQ=="),
    "MessagePackDecoder.decode": lambda w: _msgpack().decode(),
    "MessagePackDecoder.decode_value": lambda w: _msgpack().decode_value(),
    "MessagePackDecoder.decode_array": lambda w: pu.MessagePackDecoder(bytes([1, 2])).decode_array(2),
    "MessagePackDecoder.decode_map": lambda w: pu.MessagePackDecoder(bytes([0xa1, 0x61, 1])).decode_map(1),
    "MessagePackDecoder.read_byte": lambda w: _msgpack().read_byte(),
    "MessagePackDecoder.read_bytes": lambda w: _msgpack().read_bytes(2),
    "MessagePackDecoder.read_string": lambda w: pu.MessagePackDecoder(b"ab").read_string(2),
    # market_apis
    "CookieJar.get": lambda w: w.apis.session.cookies.get("unb"),
    "CookieJar.set": lambda w: w.apis.session.cookies.set("x", "1"),
    "CookieJar.clear": lambda w: ma.MarketApis(COOKIE).session.cookies.clear(),
    "CookieJar.get_dict": lambda w: w.apis.session.cookies.get_dict(),
    "normalize_item_status": lambda w: ma.normalize_item_status(0),
    "MarketApis.update_cookies": lambda w: w.apis.update_cookies(COOKIE),
    "MarketApis.has_login": lambda w: w.apis.has_login(),
    "MarketApis.get_item_info": lambda w: w.apis.get_item_info(ITEM),
    "MarketApis.list_sold_orders": lambda w: w.apis.list_sold_orders(),
    "MarketApis.get_order_list": lambda w: w.apis.get_order_list(),
    "MarketApis.get_order_detail": lambda w: w.apis.get_order_detail("3300000001"),
    "MarketApis.confirm_shipping": lambda w: w.apis.confirm_shipping("3300000001"),
    "MarketApis.rate_order": lambda w: w.apis.rate_order("3300000001", ITEM),
    "MarketApis.polish_item": lambda w: w.apis.polish_item(ITEM),
    "MarketApis.upload_image": lambda w: w.apis.upload_image(w.picture),
    "MarketApis.upload_media": lambda w: w.apis.upload_media(w.picture),
    "MarketApis.recommend_category": lambda w: w.apis.recommend_category("网盘年卡"),
    "MarketApis.get_default_location": lambda w: w.apis.get_default_location(),
    "MarketApis.publish_item": lambda w: w.apis.publish_item({}),
    "MarketApis.edit_item": lambda w: w.apis.edit_item({}),
    "MarketApis.offshelf_item": lambda w: w.apis.offshelf_item(ITEM),
    "MarketApis.edit_price": lambda w: w.apis.edit_price(ITEM, 9.9),
    "MarketApis.list_my_items": lambda w: w.apis.list_my_items(),
    "MarketApis.list_all_my_items": lambda w: w.apis.list_all_my_items(),
    "MarketApis.session_sync": lambda w: w.apis.session_sync(),
    "MarketApis.query_order_item_id": lambda w: w.apis.query_order_item_id("3300777"),
    "MarketApis.__repr__": lambda w: repr(w.apis),
    # reply_rules
    "RulePattern.search": lambda w: _pattern(w).search("退款"),
    "ReplyRules.match_full": lambda w: w.rules.match_full("怎么发货"),
    "ReplyRules.match": lambda w: w.rules.match("怎么发货"),
    "ReplyRules.check_reply": lambda w: w.rules.check_reply("c1", "在吗"),
    "ReplyRules.commit_reply": lambda w: w.rules.commit_reply("c1", "在吗"),
    "ReplyRules.should_reply": lambda w: w.rules.should_reply("c2", "在吗"),
    "ReplyRules.open_replay_window": lambda w: w.rules.open_replay_window(1.0),
    "ReplyRules.replay_window_left": lambda w: w.rules.replay_window_left(),
    "ReplyRules.__repr__": lambda w: repr(w.rules),
    # item_plans
    "flatten_richtext": lambda w: ip.flatten_richtext("<p>说明</p>"),
    "normalize_keyword": lambda w: ip.normalize_keyword({"keyword": "价格", "reply": "9.9"}),
    "normalize_ai": lambda w: ip.normalize_ai({"mode": "on"}),
    "normalize_plan": lambda w: ip.normalize_plan({"keywords": [{"keyword": "价格", "reply": "9.9"}]}, ITEM),
    "find_plan": lambda w: ip.find_plan(CONFIG["reply"], ITEM),
    "has_custom_plan": lambda w: ip.has_custom_plan(CONFIG["reply"], ITEM),
    "match_plan_keywords": lambda w: ip.match_plan_keywords(w.plan, "价格多少", {"item_id": ITEM, "price": "9.9"}),
    "expand_placeholders": lambda w: ip.expand_placeholders("{标题}", {"item_id": ITEM, "title": "卡"}),
    "build_ai_context": lambda w: ip.build_ai_context(w.plan, {"item_id": ITEM, "desc": "说明"}),
    "decide": lambda w: ip.decide(w.plan, {"item_id": ITEM, "title": "卡"}, "价格多少", CONFIG["reply"]),
    "plan_summary": lambda w: ip.plan_summary(w.plan),
    # live_link
    "DivuziDidova.apply_cookie": lambda w: w.client.apply_cookie(COOKIE),
    "DivuziDidova.stop": lambda w: w.client.stop(),
    "DivuziDidova.get_user_item": lambda w: w.client.get_user_item("3300777"),
    "DivuziDidova.buyer_id_of": lambda w: w.client.buyer_id_of("c1"),
    "DivuziDidova.upload_image": lambda w: w.client.upload_image("https://img.example/a.png"),
    "DivuziDidova.resolve_image": lambda w: w.client.resolve_image(str(w.picture)),
    "DivuziDidova.test_reply": lambda w: w.client.test_reply("怎么发货"),
    "DivuziDidova.test_item_plan": lambda w: w.client.test_item_plan(ITEM, "价格多少"),
    "DivuziDidova.__repr__": lambda w: repr(w.client),
    # cardpool
    "cards_dir": lambda w: cp.cards_dir(),
    "mask_key": lambda w: cp.mask_key("ABCDEFGHIJ"),
    "stats": lambda w: cp.stats(ITEM),
    "add": lambda w: cp.add(ITEM, "K4"),
    "pop": lambda w: cp.pop(ITEM),
    "peek": lambda w: cp.peek(ITEM),
    "clear": lambda w: cp.clear(ITEM),
    "remove_used": lambda w: cp.remove_used(ITEM),
    "overview": lambda w: cp.overview([ITEM]),
    # ship_book
    "valid_item_id": lambda w: sb.valid_item_id(ITEM),
    "ship_cfg": lambda w: sb.ship_cfg(w.store),
    "rule_item_ids": lambda w: sb.rule_item_ids(CONFIG["ship"]),
    "has_rule": lambda w: sb.has_rule(CONFIG["ship"], ITEM),
    "modes_of": lambda w: (sb.set_mode(w.store, ITEM, "manual"), sb.modes_of(w.store.section("ship")))[1],
    "mode_of": lambda w: sb.mode_of(CONFIG["ship"], ITEM),
    "set_mode": lambda w: sb.set_mode(w.store, ITEM, "manual", "卡", "a1"),
    "collect_items": lambda w: sb.collect_items(w.store, w.lister),
    "pending": lambda w: sb.pending(w.store, w.lister),
    "pending_ids": lambda w: sb.pending_ids(w.store, w.lister),
    # shipper
    "Shipper.attach_user_item_provider": lambda w: w.shipper.attach_user_item_provider(w.client.get_user_item),
    "Shipper.attach_buyer_provider": lambda w: w.shipper.attach_buyer_provider(w.client.buyer_id_of),
    "Shipper.on_order_event": lambda w: w.shipper.on_order_event("交易关闭", "3300777", "c1", "{}"),
    "Shipper.deliver_type_of": lambda w: sm.Shipper.deliver_type_of(CONFIG["ship"]["rules"][0]),
    "Shipper.test_rule": lambda w: w.shipper.test_rule(ITEM),
    "Shipper.__repr__": lambda w: repr(w.shipper),
    # account_hub
    "classify_issue": lambda w: ah.classify_issue({"need_relogin": True}, False),
    "AccountContext.status": lambda w: w.ctx.status(),
    "AccountContext.stop": lambda w: w.ctx.stop(),
    "AccountContext.__repr__": lambda w: repr(w.ctx),
    "AccountHub.attach_store": lambda w: w.hub.attach_store(w.events),
    "AccountHub.load_all": lambda w: w.hub.load_all(),
    "AccountHub.add_account": lambda w: w.hub.add_account("新店"),
    "AccountHub.remove_account": lambda w: w.hub.remove_account(w.hub.add_account("去店")["account_id"]),
    "AccountHub.get_account": lambda w: w.hub.get_account("a1"),
    "AccountHub.get_or_default": lambda w: w.hub.get_or_default(),
    "AccountHub.list_accounts": lambda w: w.hub.list_accounts(),
    "AccountHub.stop_account": lambda w: w.hub.stop_account("a1"),
    "AccountHub.stop_all": lambda w: w.hub.stop_all(),
    "AccountHub.persist_cookie": lambda w: w.hub.persist_cookie("a1", COOKIE),
    "AccountHub.aggregate_state": lambda w: w.hub.aggregate_state(),
    "AccountHub.__repr__": lambda w: repr(w.hub),
    # scan_login
    "QRLoginManager.cancel": lambda w: w.login.cancel(),
    "QRLoginManager.status": lambda w: w.login.status(),
    "QRLoginManager.__repr__": lambda w: repr(w.login),
    # verify_desk
    "find_edge": lambda w: vd.find_edge(),
    "VerifyDesk.status": lambda w: w.desk.status(),
    "VerifyDesk.start": lambda w: w.desk.start("no-such-account"),
    "VerifyDesk.cancel": lambda w: w.desk.cancel(),
    "VerifyDesk.__repr__": lambda w: repr(w.desk),
    # reviewer
    "Reviewer.cfg": lambda w: w.reviewer.cfg("review"),
    "Reviewer.review_enabled": lambda w: w.reviewer.review_enabled(),
    "Reviewer.polish_enabled": lambda w: w.reviewer.polish_enabled(),
    "Reviewer.status": lambda w: w.reviewer.status(),
    "Reviewer.start": lambda w: w.reviewer.start(),
    "Reviewer.stop": lambda w: w.reviewer.stop(),
    "Reviewer.attach_client_provider": lambda w: w.reviewer.attach_client_provider(lambda: w.apis),
    "Reviewer.attach_apis": lambda w: w.reviewer.attach_apis(w.apis),
    "Reviewer.enqueue_review": lambda w: w.reviewer.enqueue_review("3300000001", ITEM),
    "Reviewer.run_review_now": lambda w: w.reviewer.run_review_now("3300000001", ITEM),
    "Reviewer.run_polish_now": lambda w: w.reviewer.run_polish_now(),
    "Reviewer.__repr__": lambda w: repr(w.reviewer),
    # lister
    "parse_item_id": lambda w: ls.parse_item_id(f"https://www.goofish.com/item?id={ITEM}"),
    "split_item_ids": lambda w: ls.split_item_ids(f"{ITEM}\n712345679"),
    "Lister.cfg": lambda w: w.lister.cfg(),
    "Lister.enabled": lambda w: w.lister.enabled(),
    "Lister.dry_run": lambda w: w.lister.dry_run(),
    "Lister.attach_client_provider": lambda w: w.lister.attach_client_provider(lambda a: (w.apis, "店一")),
    "Lister.status": lambda w: w.lister.status(),
    "Lister.my_items": lambda w: w.lister.my_items(),
    "Lister.save_my_items": lambda w: w.lister.save_my_items(w.lister.my_items()),
    "Lister.add_my_items": lambda w: w.lister.add_my_items("712345679", "a1"),
    "Lister.remove_my_items": lambda w: w.lister.remove_my_items(["712345679"]),
    "Lister.check_my_items": lambda w: w.lister.check_my_items([ITEM], "a1"),
    "Lister.templates": lambda w: w.lister.templates(),
    "Lister.save_templates": lambda w: w.lister.save_templates([TEMPLATE]),
    "Lister.validate_template": lambda w: w.lister.validate_template(TEMPLATE),
    "Lister.upload_images": lambda w: w.lister.upload_images([str(w.picture)], w.apis),
    "Lister.recommend_category": lambda w: w.lister.recommend_category("网盘年卡", [], "a1"),
    "Lister.ensure_category": lambda w: w.lister.ensure_category(TEMPLATE, [], "a1"),
    "Lister.get_location": lambda w: w.lister.get_location("a1"),
    "Lister.build_payload": lambda w: w.lister.build_payload(TEMPLATE, w.apis, "a1", [], None, TEMPLATE["location"]),
    "Lister.fetch_source_item": lambda w: w.lister.fetch_source_item("a1", ITEM),
    "Lister.list_my_items": lambda w: w.lister.list_my_items("a1"),
    "Lister.list_all_my_items": lambda w: w.lister.list_all_my_items("a1"),
    "Lister.sync_from_online": lambda w: w.lister.sync_from_online("a1", online_items=[]),
    "Lister.fetch_desc": lambda w: w.lister.fetch_desc([ITEM], "a1", interval=0),
    "Lister.catalog": lambda w: w.lister.catalog("a1", refresh=False),
    "Lister.recognize": lambda w: w.lister.recognize("网盘年卡", [], "a1", upload=False),
    "Lister.locate": lambda w: w.lister.locate("a1"),
    "Lister.preview_payload": lambda w: w.lister.preview_payload(TEMPLATE, "a1"),
    "Lister.get_task": lambda w: w.lister.get_task(w.task_id),
    "Lister.list_tasks": lambda w: w.lister.list_tasks(),
    "Lister.cancel_task": lambda w: w.lister.cancel_task(w.task_id),
    "Lister.start": lambda w: w.lister.start(),
    "Lister.stop": lambda w: w.lister.stop(),
    "Lister.recent_published_items": lambda w: w.lister.recent_published_items(),
    "Lister.submit_publish": lambda w: w.lister.submit_publish(TEMPLATE, ["a1"]),
    "Lister.submit_offshelf": lambda w: w.lister.submit_offshelf([{"item_id": ITEM, "account_id": "a1"}]),
    "Lister.submit_offshelf_from_list": lambda w: w.lister.submit_offshelf_from_list([ITEM]),
    "Lister.submit_edit_price": lambda w: w.lister.submit_edit_price([{"item_id": ITEM, "price": 8.8}]),
    "Lister.submit_edit_price_from_list": lambda w: w.lister.submit_edit_price_from_list([{"item_id": ITEM,
                                                                                          "price": 8.8}]),
    "Lister.submit_copy": lambda w: w.lister.submit_copy(ITEM, TEMPLATE, ["a1"]),
    "Lister.__repr__": lambda w: repr(w.lister),
}

# The module-wide instances, made in an interpreter of their own: one left
# behind would be found by the shippers of later tests in the same worker.
MODULE_WIDE = {
    "get_lister": ("lister", lambda w: ls.get_lister()),
    "init_lister": ("lister", lambda w: ls.init_lister(w.store)),
    "get_reviewer": ("reviewer", lambda w: rv.get_reviewer()),
    "init_reviewer": ("reviewer", lambda w: rv.init_reviewer(w.store)),
    "get_verify_desk": ("verify_desk", lambda w: vd.get_verify_desk()),
    "init_verify_desk": ("verify_desk", lambda w: vd.init_verify_desk(w.store, w.hub, w.desk.base_dir)),
}

CONSTRUCTORS = {
    "MessagePackDecoder.__init__": lambda w: pu.MessagePackDecoder(b"\x01"),
    "MarketApis.__init__": lambda w: ma.MarketApis(COOKIE),
    "ReplyRules.__init__": lambda w: rr.ReplyRules(w.store),
    "DivuziDidova.__init__": lambda w: ll.DivuziDidova(w.store, RuntimeState(), COOKIE),
    "Shipper.__init__": lambda w: sm.Shipper(w.store, w.client.send_text, RuntimeState()),
    "AccountHub.__init__": lambda w: ah.AccountHub(w.store),
    "QRLoginManager.__init__": lambda w: sl.QRLoginManager(None),
    "VerifyDesk.__init__": lambda w: vd.VerifyDesk(w.store, w.hub, w.desk.base_dir),
    "Reviewer.__init__": lambda w: rv.Reviewer(w.store),
    "Lister.__init__": lambda w: ls.Lister(w.store),
}

# Not called here, and why; their answers are None or a plain text the
# module's own tests read.
NOT_CALLED = {
    "MarketApis.get_token": "raises without the IM token service (test_market_apis)",
    "DivuziDidova.start": "connects (test_live_link)",
    "DivuziDidova.ensure_started": "connects (test_live_link)",
    "DivuziDidova.send_text": "needs a connection (test_live_link_replies)",
    "DivuziDidova.send_image": "needs a connection (test_live_link_replies)",
    "AccountContext.start": "connects (test_account_hub_live)",
    "AccountContext.restart": "connects (test_account_hub_live)",
    "AccountHub.start_account": "connects (test_account_hub_live)",
    "AccountHub.restart_account": "connects (test_account_hub_live)",
    "AccountHub.start_all": "connects (test_account_hub_live)",
    "AccountHub.update_cookie": "connects the slot it writes (test_account_hub_live)",
    "QRLoginManager.start": "runs a login on the passport (test_scan_login_flow)",
    "DevToolsChannel.send": "needs a browser page (test_verify_desk_devtools)",
    "DevToolsChannel.recv": "needs a browser page (test_verify_desk_devtools)",
    "DevToolsChannel.close": "needs a browser page (test_verify_desk_devtools)",
}


def _callables():
    out = []
    for name, module in MODULES.items():
        for qual, typed, _, _ in module.__api__:
            if typed.startswith("("):
                out.append((name, qual, typed))
    return out


def test_every_public_call_is_called_here_or_named_with_its_reason():
    names = {qual for _, qual, _ in _callables()}
    covered = set(CALLS) | set(CONSTRUCTORS) | set(NOT_CALLED) | set(MODULE_WIDE)
    assert sorted(names - covered) == [], "public calls this test neither makes nor names"
    assert sorted(covered - names) == [], "calls named here that the tables lack"


@pytest.mark.parametrize("module_name", list(MODULES))
def test_each_answer_fits_its_stubs_return_annotation(world, module_name):
    module = MODULES[module_name]
    found = []
    for name, qual, typed in _callables():
        if name != module_name or qual in NOT_CALLED or qual in MODULE_WIDE:
            continue
        if qual in CONSTRUCTORS:
            obj = CONSTRUCTORS[qual](world)
            cls = getattr(module, qual.split(".")[0])
            if not isinstance(obj, cls):
                found.append(f"{qual}: built {type(obj).__name__}")
            continue
        value = CALLS[qual](world)
        found += [f"{qual} -> {typed.rsplit(' -> ', 1)[1]}: {p}"
                  for p in problems(value, return_annotation(module, typed))]
    assert found == []


def case_the_module_wide_instances_fit_their_annotations(world):
    typed = {qual: t for _, qual, t in _callables()}
    found = []
    for qual, (module_name, call) in MODULE_WIDE.items():  # each get_ before its init_, then after it
        found += [f"{qual}: {p}" for p in problems(call(world), return_annotation(MODULES[module_name], typed[qual]))]
    for get in ("get_lister", "get_reviewer", "get_verify_desk"):
        module_name, call = MODULE_WIDE[get]
        value = call(world)
        assert value is not None, get
        found += [f"{get} after init: {p}" for p in problems(value, return_annotation(MODULES[module_name], typed[get]))]
    assert found == []


test_module_wide_instances = run_cases(globals())
