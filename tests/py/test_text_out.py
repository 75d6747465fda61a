"""Text handed in comes back out unchanged, lone surrogates included: the
functions that return a text built from their argument carry it through as
the toolkit's one rule does, never raising UnicodeDecodeError on the way out.
A lone surrogate is what the host's own str holds for a file name that is not
UTF-8 (os.fsdecode), so ids, names, paths and cookies may all carry one."""
import os

import pytest

import paths
from app import account_hub as ah
from app import cardpool as cp
from app import item_plans as ip
from app import lister as li
from app import live_link as ll
from app import market_apis as ma
from app import proto_utils as pu
from app import reply_rules as rr
from app import ship_book as sb
from app import shipper as sh
from app import verify_desk as vd
from config_store import ConfigStore

TEXTS = ["abc", "\ud800", "x\udc80y", "店铺\udfff"]


@pytest.mark.parametrize("text", TEXTS)
def test_device_id_ends_with_the_user_id_as_given(text):
    assert pu.generate_device_id(text).endswith("-" + text)


@pytest.mark.parametrize("text", TEXTS)
def test_an_unknown_item_status_comes_back_as_given(text):
    assert ma.normalize_item_status(text) == text


def hub_slot(s):
    hub = ah.AccountHub(ConfigStore({"accounts": [{"id": s, "name": s, "cookie": "unb=" + s, "enabled": True}]}))
    hub.load_all()
    return hub.get_account(s)


def live_client(s):
    client = ll.DivuziDidova(ConfigStore({}), None, "unb=" + s)
    client.account_id = client.account_name = s
    return client


def sale_of(s):
    # A key holding a lone surrogate is refused (no buyer could receive it);
    # the buyer and the order of a sale carry the text.
    cp.add("123", "key")
    cp.pop("123", 1, buyer=s, order=s)
    return [(u["buyer"], u["order"]) for u in cp._load("123")["used"]]


def cards_dir_under(s, tmp_path):
    paths.set_base_dir(tmp_path / s)
    return cp.cards_dir()


# name -> (what the call returns for the text s, what it must be)
CASES = {
    "proto_utils.trans_cookies": lambda s, tmp: (pu.trans_cookies(f"{s}={s}"), {s: s}),
    "market_apis.MarketApis.user_id": lambda s, tmp: (ma.MarketApis("unb=" + s).user_id, s),
    "market_apis.MarketApis.cookies_str": lambda s, tmp: (ma.MarketApis("a=" + s).cookies_str, "a=" + s),
    "market_apis.MarketApis.__repr__": lambda s, tmp: (repr(s) in repr(ma.MarketApis("unb=" + s)), True),
    "market_apis.MarketApis.upload_image": lambda s, tmp: (
        ma.MarketApis("unb=1").upload_image(os.path.join(tmp, s)), {"error": "图片不存在: " + os.path.join(tmp, s)}),
    "market_apis.CookieJar.get": lambda s, tmp: (ma.MarketApis("a=" + s).session.cookies.get("a"), s),
    "market_apis.CookieJar.__getitem__": lambda s, tmp: (ma.MarketApis(s + "=1").session.cookies[s], "1"),
    "market_apis.CookieJar.get_dict": lambda s, tmp: (ma.MarketApis(s + "=" + s).session.cookies.get_dict(), {s: s}),
    "reply_rules.ReplyRules.match": lambda s, tmp: (
        rr.ReplyRules(ConfigStore({"reply": {"rules": [{"keyword": s, "reply": s, "name": s}]}})).match(s), (s, s)),
    "item_plans.flatten_richtext": lambda s, tmp: (ip.flatten_richtext(s), s),
    "item_plans.expand_placeholders": lambda s, tmp: (ip.expand_placeholders(s + "{标题}", {"title": s}), s + s),
    "item_plans.normalize_plan": lambda s, tmp: (ip.normalize_plan({}, s)["item_id"], s),
    "account_hub.classify_issue": lambda s, tmp: (ah.classify_issue({"last_error": s}, True)["text"], s),
    "account_hub.AccountContext.account_id": lambda s, tmp: (hub_slot(s).account_id, s),
    "account_hub.AccountContext.name": lambda s, tmp: (hub_slot(s).name, s),
    "account_hub.AccountContext.cookie": lambda s, tmp: (hub_slot(s).cookie, "unb=" + s),
    "account_hub.AccountContext.__repr__": lambda s, tmp: (repr(s) in repr(hub_slot(s)), True),
    "account_hub.AccountHub.add_account": lambda s, tmp: (
        ah.AccountHub(ConfigStore({"accounts": []})).add_account(s)["name"], s),
    "live_link.DivuziDidova.account_id": lambda s, tmp: (live_client(s).account_id, s),
    "live_link.DivuziDidova.account_name": lambda s, tmp: (live_client(s).account_name, s),
    "live_link.DivuziDidova.myid": lambda s, tmp: (live_client(s).myid, s),
    "live_link.DivuziDidova.device_id": lambda s, tmp: (live_client(s).device_id.endswith("-" + s), True),
    "live_link.DivuziDidova.__repr__": lambda s, tmp: (repr(s) in repr(live_client(s)), True),
    "live_link.DivuziDidova.test_reply": lambda s, tmp: (
        ll.DivuziDidova(ConfigStore({"reply": {"rules": [{"keyword": s, "reply": s}]}}), None, "").test_reply(s)["reply"],
        s),
    "cardpool.pop": lambda s, tmp: (sale_of(s), [(s, s)]),
    "cardpool.mask_key": lambda s, tmp: (cp.mask_key(s + "12345678" + s)[:len(s)], s),
    "cardpool.cards_dir": lambda s, tmp: (cards_dir_under(s, tmp), os.path.join(str(tmp), s, "data", "cards")),
    "lister.split_item_ids": lambda s, tmp: (li.split_item_ids(s), [(s, "")]),
    "ship_book.modes_of": lambda s, tmp: (
        sb.modes_of({"item_modes": {"123": {"mode": "auto", "title": s}}})["123"]["title"], s),
    "ship_book.set_mode": lambda s, tmp: (
        sb.set_mode(ConfigStore({}), "123456", "auto", title=s, account_id=s, note=s)["item_modes"]["123456"]["note"], s),
    "shipper.Shipper.test_rule": lambda s, tmp: (
        sh.Shipper(ConfigStore({"ship": {"rules": [{"item_id": "123456", "type": "text", "content": s}]}}),
                   lambda *a: None, None).test_rule("123456")["content"], s),
    "verify_desk.VerifyDesk.base_dir": lambda s, tmp: (vd.VerifyDesk(None, None, s).base_dir, s),
}


@pytest.fixture
def base_dir_in(tmp_path):
    paths.set_base_dir(tmp_path)
    yield
    paths.set_base_dir(None)


@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("case", CASES)
def test_text_out_is_the_text_that_came_in(case, text, tmp_path, base_dir_in):
    got, want = CASES[case](text, tmp_path)
    assert got == want


@pytest.mark.parametrize("text", TEXTS)
def test_an_error_message_carries_the_text(text):
    with pytest.raises(KeyError) as jar_miss:
        ma.MarketApis("a=1").session.cookies[text]
    assert jar_miss.value.args == (text,)
    with pytest.raises(KeyError) as no_task:
        li.Lister(ConfigStore({}))._run_task({"id": text})
    assert no_task.value.args == ("任务不存在: " + text,)


@pytest.mark.parametrize("name", ["\u200b", "a\x85b", "\u3000店", "\U000e0001", "\udc80"])
def test_a_repr_names_a_text_as_the_hosts_repr_does(name):
    assert f"account_id={name!r} name={name!r} " in repr(hub_slot(name))
    assert f"account_id={name!r} account_name={name!r} " in repr(live_client(name))
