"""Item identification of app.shipper's Shipper: the buyer's item context,
the conversation list through the real MarketApis on the fake gateway, the
labelled guess, the diagnostic and the on-sale check."""
import json

import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import market_apis as ma  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import neighbours  # noqa: E402
from state import RuntimeState  # noqa: E402

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"


def conversation(session_id, user_id, ts, item=None):
    raw = {"session": {"sessionId": session_id, "sessionType": 1, "userInfo": {"nick": "n", "userId": user_id}},
           "message": {"summary": {"unread": 0, "summary": "你好", "ts": ts}}}
    if item is not None:
        raw["session"]["extJson"] = json.dumps({"itemId": item})
    return raw


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


@pytest.fixture
def env(market):
    """A shipper of account acc1 whose lister hands out a real client on the fake gateway."""
    lister, _ = neighbours.install()
    state = RuntimeState()
    state._account_id = "acc1"
    s = sm.Shipper(ConfigStore({}), lambda *a: None, state)
    api = ma.MarketApis(COOKIE)
    lister.pairs["acc1"] = (api, "店铺A")
    yield s, lister, market
    neighbours.uninstall()


def sessions(market, *rows):
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": list(rows)}))


def fetches(market):
    return len(market.gateway_requests(ma.SESSION_SYNC_API))


def test_item_from_context(env, logs):
    s, _, _ = env
    assert s._item_from_context("u1", "cid1") is None          # no provider: nothing asked
    answers = {"cid1": {"item_id": 712345678}, "zero": {"item_id": 0}, "empty": {"item_id": ""},
               "none": {"item_id": None}, "nodict": "712345678", "missing": {"title": "x"}}

    def provider(key):
        if key == "u1":
            raise KeyError("no buyer")
        return answers.get(key)
    s.attach_user_item_provider(provider)
    assert s._item_from_context("u1", "cid1") == "712345678"   # as text, after a warning naming u1
    assert [w for w in logs.at("WARNING") if w.startswith("[商品反查] 读取买家商品上下文失败（u1）: ")]
    for key in ("zero", "empty", "none", "nodict", "missing"):
        assert s._item_from_context(key) is None, key
    assert s._item_from_context("u2", "") is None


def test_a_context_hit_asks_no_gateway(env, logs):
    s, _, market = env
    s._last_ident_note = "earlier"
    s.attach_user_item_provider(lambda key: {"item_id": "700000009"} if key == "c5" else None)
    assert s._recover_item_id("c5", "{}", None) == "700000009"
    assert "[商品反查] 命中买家商品上下文 → 商品 700000009（买家 c5 / 会话 -）" in logs.at("INFO")
    assert fetches(market) == 0 and s._last_ident_note == "earlier"


@pytest.mark.parametrize("buyer, rows, found, line", [
    # the buyer's real user id picks its conversation among several
    ("2202", [conversation(1, 2201, 900, "700000001"), conversation(2, 2202, 100, "700000002")],
     "700000002", "[商品反查] 会话列表命中 → 按 2202 反查到商品 700000002"),
    # no buyer id known: the conversation whose session is the reminder's own
    ("", [conversation(1, 2201, 900, "700000001"), conversation("cid9", 2209, 100, "700000003")],
     "700000003", "[商品反查] 会话列表命中 → 按 cid9 反查到商品 700000003"),
    ("", [conversation(1, 2201, 900, "700000001"), conversation("c9", 2209, 100, "700000005")],
     "700000005", "[商品反查] 会话列表命中 → 按 c9 反查到商品 700000005"),
])
def test_conversation_list_answers_for_this_buyer(env, logs, buyer, rows, found, line):
    s, _, market = env
    s.attach_buyer_provider(lambda key: buyer if key == "cid9" else "")
    sessions(market, *rows)
    assert s._recover_item_id("c9", "{}", "cid9") == found
    assert line in logs.at("INFO") and fetches(market) == 1


def test_the_paying_buyers_own_conversation_without_an_item_never_takes_anothers(env, logs):
    """Buyers A and B of one item: A chatted about it, B pays from a
    conversation listed without an item. B's payment is not A's item."""
    s, lister, market = env
    s.attach_buyer_provider(lambda key: "2202" if key == "cidB" else "")
    sessions(market, conversation("cidA", 2201, 999, "700000001"), conversation("cidB", 2202, 100))
    assert s._recover_item_id("cB", "{}", "cidB") is None
    assert s._last_ident_note == "买家商品上下文=无；会话列表未命中该买家"
    # the same list with nobody's conversation naming B: still no answer
    sessions(market, conversation("cidA", 2201, 999, "700000001"))
    assert s._recover_item_id("cB", "{}", "cidB") is None
    assert not [t for t in logs.at("INFO") if t.startswith("[商品反查] 会话列表")]


# A conversation belongs to one buyer and one item: a returning buyer (2202)
# has several, and the one the payment came from decides.
REPEAT_BUYER = {
    # name: (conversations listed, the item found)
    "paying conversation listed after the older one": (
        [conversation("cidA", 2202, 999, "700000001"), conversation("cidB", 2202, 100, "700000002")], "700000002"),
    "paying conversation listed without an item": (
        [conversation("cidA", 2202, 999, "700000001"), conversation("cidB", 2202, 100)], None),
    "paying conversation not listed, two items of the buyer": (
        [conversation("cidA", 2202, 999, "700000001"), conversation("cidC", 2202, 100, "700000003")], None),
    "paying conversation not listed, one item of the buyer": (
        [conversation("cidA", 2202, 999, "700000001"), conversation("cidC", 2202, 100, "700000001"),
         conversation("cidD", 2202, 50)], "700000001"),
}


@pytest.mark.parametrize("name", list(REPEAT_BUYER))
def test_a_returning_buyers_paying_conversation_decides(env, name):
    s, _, market = env
    rows, found = REPEAT_BUYER[name]
    s.attach_buyer_provider(lambda key: "2202" if key in ("cidB", "cB") else "")
    sessions(market, *rows)
    assert s._recover_item_id("cB", "{}", "cidB") == found
    if found is None:
        assert s._last_ident_note == "买家商品上下文=无；会话列表未命中该买家"


def test_several_conversations_without_a_match_give_no_answer(env, logs):
    s, _, market = env
    s.attach_buyer_provider(lambda key: "2299")
    # the newest conversation belongs to somebody else: never taken for this buyer's
    sessions(market, conversation(1, 2201, 900, "700000001"), conversation(2, 2202, 999, "700000002"))
    assert s._recover_item_id("c9", "{}", "cid9") is None
    assert fetches(market) == 1                                 # one fetch for every key
    assert s._last_ident_note == "买家商品上下文=无；会话列表未命中该买家"
    assert "[商品反查] 所有来源都没能确定商品（买家 c9 / 会话 cid9）：买家商品上下文=无；会话列表未命中该买家" in logs.at(
        "WARNING")


def test_fetch_error_and_no_client(env, logs):
    s, lister, market = env
    market.route(ma.SESSION_SYNC_API, lambda rec: fm.ret("FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙"))
    assert s._recover_item_id("c9", "{}", "cid9") is None
    assert any(w.startswith("[商品反查] 会话列表拉取失败，无法反查商品: ") for w in logs.at("WARNING"))
    assert s._last_ident_note == "买家商品上下文=无；会话列表未命中该买家"

    lister.pairs["acc1"] = (None, "")
    before = fetches(market)
    assert s._recover_item_id("c9", "{}", "") is None
    assert s._last_ident_note == "买家商品上下文=无；会话反查所需接口不可用" and fetches(market) == before


def item(item_id, status="ON_SALE", account_id=""):
    return {"item_id": item_id, "status": status, "account_id": account_id, "title": "t"}


@pytest.mark.parametrize("account, items, guess, line", [
    ("acc1", [item("700000001", account_id="acc1"), item("700000002", account_id="acc2")], "700000001",
     "[商品推测] 确定来源全失败后，按「本地清单仅 1 件在售」推测为商品 700000001（账号 acc1；清单共 2 件在售） —— ⚠️ 这是推测，请核对该单实际商品"),
    ("acc1", [item("700000009"), item("700000001", "UNKNOWN", "acc1")], None,
     "[商品推测] 无法推测：本账号在售候选 ['700000001', '700000009']（2 件，不具备唯一性；清单共 2 件在售）"),
    ("", [item("700000003", account_id="acc2"), item("700000003", account_id="acc2"), item("1", "DRAFT"),
          item("2", "AUDIT"), item("3", "on_sale")], "700000003",
     "[商品推测] 确定来源全失败后，按「本地清单仅 1 件在售」推测为商品 700000003（账号 默认；清单共 1 件在售） —— ⚠️ 这是推测，请核对该单实际商品"),
    ("acc1", [item("4", "OFF_SHELF")], None, "[商品推测] 无法推测：本账号在售候选 空（0 件，不具备唯一性；清单共 0 件在售）"),
])
def test_guess(env, logs, account, items, guess, line):
    s, lister, _ = env
    s.state._account_id = account
    lister.items = items
    assert s._guess_item_id() == guess
    assert line in logs.at("WARNING")


def test_guess_without_or_with_a_failing_list(env, logs):
    s, lister, _ = env
    lister.items = RuntimeError("list unreadable")
    assert s._guess_item_id() is None
    assert any(w.startswith("[商品推测] 失败: ") and "list unreadable" in w for w in logs.at("WARNING"))
    neighbours.uninstall()
    assert s._guess_item_id() is None
    assert "[商品推测] 本地商品清单不可用，无法推测" in logs.at("WARNING")


def test_identify_diag(env):
    s, lister, _ = env
    neighbours.uninstall()
    assert s._identify_diag("u", None) == ""
    s.store.update({"ship": {"rules": ["not a rule"]}})      # nothing to say: no lone "。"
    assert s._identify_diag("u", None) == ""
    lister, _ = neighbours.install()
    lister.items = [item("700000001", account_id="acc1"), item("700000002"), item("700000001", account_id="acc1"),
                    item("700000005", account_id="acc2"), item("700000006", "OFF_SHELF")]
    s.store.update({"ship": {"rules": [{"item_id": "800000001"}, {"item_id": "800000002", "enabled": False},
                                       {"item_id": "", "enabled": True}, {"item_id": 800000003, "enabled": 1}]}})
    s._last_ident_note = "买家商品上下文=无"
    assert s._identify_diag("u", "c") == (
        "排查：买家商品上下文=无；本账号在售商品（3 件）：700000001, 700000002, 700000001；"
        "另有 1 件属于其他账号，已排除；已配置发货规则的商品：800000001, 800000003。")
    lister.items = RuntimeError("x")
    s._last_ident_note = ""
    assert s._identify_diag("u", "c") == "已配置发货规则的商品：800000001, 800000003。"


def test_check_item_online(env, logs):
    s, lister, _ = env
    lister.items = [item("1", "REJECT"), item("1"), item("2", ""), item("3", "DRAFT"), item("4", "OFF_SHELF")]
    cases = {"1": (False, "REJECT"), "2": (True, "UNKNOWN"), "3": (True, "DRAFT"), "4": (False, "OFF_SHELF"),
             "9": (True, ""), "": (True, "")}
    for item_id, answer in cases.items():
        assert s._check_item_online(item_id) == answer, item_id
    lister.items = RuntimeError("boom")
    assert s._check_item_online("1") == (True, "")
    assert any(t.startswith("在售校验失败（忽略，放行）: ") for t in logs.at("DEBUG"))
    neighbours.uninstall()
    assert s._check_item_online("1") == (True, "")
