"""The paid-order path of app.shipper's Shipper, from identification to the
success notice: the host stand-ins (store, state, notifier, safety filter),
the neighbour stand-ins, real card files in a temporary base directory, and
the real MarketApis on the fake gateway with its sold-order book.

The exits, the completion and the mends run in this interpreter; the cases
whose waits and pauses are the point (`case_*`) run in interpreters of their
own at a known clock speed."""
import json
import threading
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases, scale
from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import cardpool  # noqa: E402
from app import market_apis as ma  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import neighbours  # noqa: E402
from fakes import sold_orders as so  # noqa: E402
import notifier  # noqa: E402
import paths  # noqa: E402
from safety import SafetyFilter  # noqa: E402
from state import RuntimeState  # noqa: E402

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
LABEL = "店铺A"
ITEM = "700000001"
BUYER = "c1"        # the conversation number of the reminder
CID = "cid1"


def push(item=ITEM, order="3300000001"):
    """The raw text of a payment reminder (item and order id optional)."""
    extra = {k: v for k, v in (("itemId", item), ("orderId", order)) if v}
    return json.dumps({"1": f"{BUYER}@goofish", "3": {"redReminder": "买家已付款", **extra}}, ensure_ascii=False)


def card_rule(**over):
    return {"item_id": ITEM, "deliver_type": "card", "price": 10, "cost": 2, "enabled": True, **over}


class Sends:
    """The shipper's send function: every call with its real time; `fail_at`
    (1-based call numbers) raises instead of sending; `after`, when set, runs
    once a text is sent."""

    def __init__(self):
        self.calls = []
        self.fail_at = set()
        self.after = None
        self.lock = threading.Lock()

    def __call__(self, cid, to, text):
        with self.lock:
            n = len(self.calls) + 1
            self.calls.append((time.monotonic(), cid, to, text))
        if n in self.fail_at:
            raise RuntimeError("连接已断开")
        if self.after is not None:
            self.after()

    def texts(self):
        return [c[3] for c in self.calls]


class Shop:
    def __init__(self, market, tmp_path, config, lister=True):
        paths.set_base_dir(tmp_path)
        notifier.reset()
        self.lister, _ = neighbours.install(lister=lister)
        self.book = so.install(market, so.SoldOrderBook())
        self.state = RuntimeState()
        self.state.user_nick = LABEL
        self.state._account_id = "acc1"
        self.api = ma.MarketApis(COOKIE)
        if self.lister:
            self.lister.pairs["acc1"] = (self.api, LABEL)
        self.store = ConfigStore(config)
        self.sends = Sends()
        self.s = sm.Shipper(self.store, self.sends, self.state)
        self.safety = SafetyFilter(self.store)
        self.s.safety = self.safety
        self.logs = CoreLog(LOG_FILE)

    def core_now(self):
        """The core's wall clock (sped up), read through an accepted probe event."""
        self.s._dedupe("__probe__", "now")
        stamps = self.s._handled
        now = stamps.pop(("__probe__", "now"))
        self.s._handled = stamps
        return now

    def order(self, order_id="3300000001", item=ITEM, total="10.00", **fields):
        return self.book.add(order_id, item, pay_time=so.pay_time_text(self.core_now()), total_price=total, **fields)

    def pay(self, raw=None, cid=CID):
        self.s._on_paid(BUYER, cid, push() if raw is None else raw)

    def records(self):
        return [(o["item_id"], o["desc"], o["price"], o["cost"], o["units"], o["held"]) for o in self.state.orders]

    def notices(self):
        return [(op, args) for op, args, _ in notifier.calls]


def config(ship=None, features=None):
    base = {"identify_retry_seconds": 0, "platform_confirm": False, "rules": [card_rule()]}
    base.update(ship or {})
    return {"ship": base, "features": dict(features or {})}


@pytest.fixture
def shop(market, tmp_path):
    made = []

    def make(cfg=None, **kw):
        made.append(Shop(market, tmp_path, cfg if cfg is not None else config(), **kw))
        return made[-1]
    yield make
    neighbours.uninstall()
    paths.set_base_dir(None)
    notifier.reset()


def left(item=ITEM):
    return cardpool.stats(item)["left"]


# ---------------------------------------------------------------- the exits --

HOLD_TEXT = "该买家 48.0 小时内已有自动发货且疑似未确认收货，为避免退款纠纷已暂缓，请人工确认"
RULE_VALUES = (ITEM, f"商品规则[{ITEM}]", 10.0, 2.0, 1)


def _manual(sh):
    sh.store.update({"ship": {"rules": [], "item_modes": {ITEM: {"mode": "manual"}}}})


def _no_rule(sh):
    sh.store.update({"ship": {"rules": [card_rule(item_id="700000009")]}})


def _unknown(sh):
    sh.store.update({"ship": {"allow_guess_single_onsale": False}})
    sh.lister.items = [{"item_id": ITEM, "status": "ON_SALE"}]


def _off_shelf(sh):
    sh.lister.items = [{"item_id": ITEM, "status": "OFF_SHELF"}]


def _black_conversation(sh):
    sh.safety.blacklist.add(BUYER)


def _black_buyer(sh):
    sh.s.attach_buyer_provider(lambda key: "2201" if key == CID else "")
    sh.safety.blacklist.add("2201")


def _hold(sh):
    sh.store.update({"ship": {"hold_if_unconfirmed": True}})
    sh.s._last_ship = {BUYER: sh.core_now() - 60}


def _hold_switched_off(sh):
    _hold(sh)
    sh.store.update({"features": {"auto_ship": False}})


def _chat_off(sh):
    sh.store.update({"features": {"ship_to_chat": False}})


def _incomplete(sh):
    sh.store.update({"ship": {"rules": [card_rule(deliver_type="text", content="  ")]}})


EXITS = {
    # name: (setup, raw text, cid, records, counters (held_ships, ships_sent), notices, sent, keys left)
    "manual-mode": (_manual, push(), CID, [(ITEM, f"商品[{ITEM}] 手动发货（你设置的）", 0.0, 0.0, 1, True)], (0, 0),
                    [("ship_manual", (LABEL, BUYER, ITEM))], [], 3),
    "no-usable-rule": (_no_rule, push(), CID, [(ITEM, f"商品[{ITEM}]", 0.0, 0.0, 1, True)], (0, 0),
                       [("ship_fail", (LABEL, f"买家 {BUYER} 已付款，但识别到的商品是 {ITEM}，但没有任何**启用**的发货规则匹配它（请检查该商品的规则是否开启；若这件商品你想自己发货，可在「自动发货」页点「我自己发货」关掉这个提醒），无法确定该发什么，自动发货已中止，请人工补发。已配置发货规则的商品：700000009。"))],
                       [], 3),
    "not-on-sale": (_off_shelf, push(), CID, [RULE_VALUES + (True,)], (0, 0),
                    [("ship_fail", (LABEL, f"买家 {BUYER} 付款的商品 {ITEM} 已下架/被驳回（OFF_SHELF），已拦截自动发货，请人工确认"))],
                    [], 3),
    "black-list-conversation": (_black_conversation, push(), CID, [RULE_VALUES + (True,)], (0, 0), [], [], 3),
    "black-list-buyer-id": (_black_buyer, push(), CID, [RULE_VALUES + (True,)], (0, 0), [], [], 3),
    "hold": (_hold, push(), CID, [RULE_VALUES + (True,)], (1, 0), [("ship_hold", (LABEL, BUYER, ITEM, HOLD_TEXT))],
             [], 3),
    "hold-switched-off": (_hold_switched_off, push(), CID, [RULE_VALUES + (False,)], (0, 1),
                          [("ship_ok", (LABEL, BUYER, ITEM))], ["您的卡密：K-1"], 2),
    "chat-sending-off": (_chat_off, push(), CID, [RULE_VALUES + (False,)], (0, 0), [], [], 3),
    "incomplete-rule": (_incomplete, push(), CID, [], (0, 0),
                        [("ship_fail", (LABEL, f"「商品规则[{ITEM}]」规则未填写发货内容，买家 {BUYER} 已付款但未发出，请尽快补发"))],
                        [], 3),
    "no-conversation": (None, push(), "", [], (0, 0),
                        [("ship_fail", (LABEL, f"缺少会话ID，无法向买家 {BUYER} 发送发货内容（商品 {ITEM}），请人工补发"))],
                        [], 3),
    "delivered": (None, push(), CID, [RULE_VALUES + (False,)], (0, 1), [("ship_ok", (LABEL, BUYER, ITEM))],
                  ["您的卡密：K-1"], 2),
}


@pytest.mark.parametrize("name", list(EXITS))
def test_exits(shop, name):
    setup, raw, cid, records, counters, notices, sent, keys_left = EXITS[name]
    sh = shop()
    cardpool.add(ITEM, "K-1\nK-2\nK-3")
    if setup:
        setup(sh)
    sh.pay(raw, cid)
    assert sh.records() == records
    assert (sh.state.held_ships, sh.state.ships_sent) == counters
    assert sh.notices() == notices
    assert sh.sends.texts() == sent
    assert left() == keys_left
    assert (BUYER in sh.s._last_ship) == (name in ("delivered", "hold", "hold-switched-off"))


def test_unidentified_order_is_held_and_named(shop):
    sh = shop()
    _unknown(sh)
    sh.pay(push(item=None))
    assert sh.records() == [("", "未知商品", 0.0, 0.0, 1, True)]
    (op, (label, text)), = sh.notices()
    assert op == "ship_fail" and text.startswith(
        f"买家 {BUYER} 已付款，但订单消息里没有商品 ID，几个反查来源也都没能确定，无法确定该发什么，自动发货已中止，请人工补发。")
    assert any(w.startswith(f"[商品识别失败] 买家 {BUYER} 已付款：订单消息里没有商品 ID") for w in sh.logs.at("WARNING"))


def test_empty_stock_holds_with_the_stock_part(shop):
    sh = shop()
    sh.pay()
    assert sh.records() == [RULE_VALUES + (True,)] and sh.state.held_ships == 1 and sh.state.ships_sent == 0
    (op, (label, text)), = sh.notices()
    assert op == "ship_fail" and text.startswith(f"「商品规则[{ITEM}]」")
    assert text.endswith(f"（当前剩余 0 条），买家 {BUYER} 已付款但未发出，请尽快补货后人工补发")
    assert sh.sends.texts() == []


def test_guess_after_nothing_else_and_paid_reply_trimmed(shop):
    sh = shop(config({"paid_reply_text": "  收到付款，马上发货  "}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.lister.items = [{"item_id": ITEM, "status": "ON_SALE"}]
    sh.pay(push(item=None))
    assert sh.sends.texts() == ["收到付款，马上发货", "您的卡密：K-1"]
    assert f"[商品识别] 商品 {ITEM}（来源：推测（本地清单仅 1 件在售））\u3000⚠️ 这是**推测**，不是确定来源，请核对" in sh.logs.at(
        "INFO")
    assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条" in sh.logs.at("SUCCESS")


def test_send_raising_at_the_second_segment(shop):
    sh = shop(config({"rules": [card_rule(units=2)]}))
    cardpool.add(ITEM, "K-1\nK-2\nK-3")
    sh.sends.fail_at = {2}
    sh.pay()
    assert sh.sends.texts() == ["您的卡密：K-1", "您的卡密：K-2"]   # the second one raised
    assert left() == 1                                            # both keys stay drawn
    assert sh.records() == [] and sh.state.ships_sent == 0 and BUYER not in sh.s._last_ship
    # a host callable's failure reads as its own message, str(exc)
    (op, (label, text)), = sh.notices()
    assert op == "ship_fail" and text == f"向买家 {BUYER} 发送发货内容失败：连接已断开"
    assert "自动发货发送失败: 连接已断开" in sh.logs.at("ERROR")


# ---------------------------------------------------------------- completion --

@pytest.mark.parametrize("total, line, booked", [
    ("9.90", "记账售价采用闲鱼订单实付金额 9.9（发货规则里填的是 10.0，以订单为准）", 9.9),
    ("10.00", None, 10.0),
])
def test_sale_is_booked_at_the_paid_amount(shop, total, line, booked):
    sh = shop(config({"platform_confirm": True}))
    sh.s.attach_buyer_provider(lambda key: "2201" if key == CID else "")
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order(total=total, buyer_id="2201")
    sh.pay()
    assert sh.book.status("3300000001") == so.SHIPPED and sh.book.consign_count("3300000001") == 1
    assert sh.records() == [(ITEM, f"商品规则[{ITEM}]", booked, 2.0, 1, False)]
    paid_lines = [t for t in sh.logs.at("INFO") if t.startswith("记账售价采用")]
    assert paid_lines == ([line] if line else [])
    assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条，平台已发货" in sh.logs.at("SUCCESS")
    assert sh.notices() == [("ship_ok", (LABEL, BUYER, ITEM))]


def test_confirmation_off_books_the_rule_price(shop):
    sh = shop()
    cardpool.add(ITEM, "K-1\nK-2")
    sh.s._last_paid_amount = 9.9          # left by an earlier order
    sh.order(total="9.90")
    sh.pay()
    assert "[平台发货] 配置里已关闭，本次只发送了发货内容（订单仍是待发货）" in sh.logs.at("INFO")
    assert sh.records() == [RULE_VALUES + (False,)] and sh.book.consigns == [] and sh.book.list_calls == 0
    assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条" in sh.logs.at("SUCCESS")


SOLD_OUT = f"⚠️ **卡密库存已售空**\n商品 `{ITEM}`（{LABEL}）卡密已用完，请到「自动发货 → 卡密库存」补货，否则后续订单无法自动发货。"
TAKEN_DOWN = f"商品 `{ITEM}` 卡密已发完，已自动下架。补货后请到「商品上架」重新上架。"
DRY_RUN = f"商品 `{ITEM}` 卡密已发完，但商品上架处于演练模式，没有真正下架，请手动下架。"
REFUSED = {"error": "商品上架未启用，请先到「商品上架」页打开总开关"}


@pytest.mark.parametrize("lister, answer, notes, level, line", [
    (True, {"ok": True, "task_id": "t1", "total": 1, "dry_run": False}, [SOLD_OUT, TAKEN_DOWN], "INFO",
     f"[卡密售空] 商品 {ITEM} 已提交自动下架（卡密发完，避免超卖）"),
    (True, REFUSED, [SOLD_OUT], "WARNING", "[卡密售空] 自动下架未提交：" + repr(REFUSED)),
    (True, {"ok": True, "task_id": "t2", "total": 1, "dry_run": True}, [SOLD_OUT, DRY_RUN], "WARNING",
     f"[卡密售空] 商品 {ITEM} 的自动下架只是演练（商品上架处于演练模式），商品仍在售"),
    (False, None, [SOLD_OUT], None, None),
], ids=["queued", "refused", "dry-run", "no-lister"])
def test_last_key_sold_out(shop, lister, answer, notes, level, line):
    sh = shop(lister=lister)
    cardpool.add(ITEM, "K-1")
    if lister:
        sh.lister.submit_result = answer
    sh.pay()
    assert sh.sends.texts() == ["您的卡密：K-1"]
    assert [args for op, args in sh.notices() if op == "send_now"] == [(n, "warn") for n in notes]
    assert sh.notices()[-1] == ("ship_ok", (LABEL, BUYER, ITEM))
    if lister:
        assert sh.lister.of("submit_offshelf_from_list") == [([ITEM], "")]
        assert line in sh.logs.at(level)
    else:
        assert not [t for _, t in sh.logs.entries() if "自动下架" in t]
    assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 0 条" in sh.logs.at("SUCCESS")


# ---------------------------------------------------------------- the mends --

@pytest.mark.parametrize("setup, exc, error", [
    (lambda sh: sh.store.update({"ship": {"identify_retry_seconds": "abc"}}), ValueError,
     "could not convert string to float: 'abc'"),
    (lambda sh: setattr(sh.store, "fail_calls", True), RuntimeError, "config store unavailable (section)"),
    # the host's AttributeError once the binding maps the core's error type
    (lambda sh: sh.store.update({"ship": {"rules": ["not a rule", card_rule()]}}), (AttributeError, RuntimeError),
     "'str' object has no attribute 'get'"),
], ids=["non-numeric-wait", "failing-store", "bad-rule"])
def test_no_paid_order_ends_without_a_notice(shop, setup, exc, error):
    sh = shop(config({"rules": [card_rule(item_id="700000009"), card_rule()]}))
    setup(sh)
    with pytest.raises(exc) as raised:
        sh.pay(push(item=None) if exc is ValueError else push())
    assert str(raised.value).endswith(error)
    (op, (label, text)), = sh.notices()
    assert op == "ship_fail" and text.startswith(f"买家 {BUYER} 已付款，但自动发货处理出错：") and text.endswith("，请人工补发")
    assert error[:80] in text
    assert sh.records() == []


def test_the_error_in_that_notice_is_cut_to_80_characters(shop):
    sh = shop(config({"rules": [card_rule(item_id="700000009")]}))
    sh.store.update({"ship": {"identify_retry_seconds": "卡" * 120}})
    with pytest.raises(ValueError):
        sh.pay(push(item=None))
    (op, (label, text)), = sh.notices()
    cut = text[len(f"买家 {BUYER} 已付款，但自动发货处理出错："):-len("，请人工补发")]
    assert len(cut) == 80 and cut.startswith("could not convert string to float: '卡")


@pytest.mark.parametrize("fail, step", [
    ({"add_order"}, "订单记录"),
    ({"update"}, "发货计数"),
], ids=["record", "counter"])
def test_a_delivered_order_is_never_reported_unsent(shop, fail, step):
    sh = shop()
    cardpool.add(ITEM, "K-1\nK-2")
    sh.state.fail_calls = fail
    sh.pay()
    assert sh.sends.texts() == ["您的卡密：K-1"] and BUYER in sh.s._last_ship
    assert sh.notices() == [("ship_ok", (LABEL, BUYER, ITEM))]
    assert any(w.startswith(f"发货内容已送达买家 {BUYER}，但「{step}」出错") for w in sh.logs.at("WARNING"))
    assert not [e for e in sh.logs.at("ERROR") if e.startswith("自动发货发送失败")]
    assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条" in sh.logs.at("SUCCESS")


def test_a_store_failing_once_the_goods_are_out_leaves_no_order_unconfirmed_unsaid(shop):
    sh = shop(config({"platform_confirm": True}))
    sh.s.attach_buyer_provider(lambda key: "2201" if key == CID else "")
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order(buyer_id="2201")
    # every read once the key is out fails: the switch of the confirmation too
    sh.sends.after = lambda: setattr(sh.store, "fail_calls", True)
    sh.pay()
    sh.store.fail_calls = False
    assert sh.sends.texts() == ["您的卡密：K-1"] and sh.book.status("3300000001") == so.PENDING
    fails = [args[1] for op, args in sh.notices() if op == "ship_fail"]
    assert fails == [f"买家 {BUYER} 的发货内容已发出，但读不出平台发货开关，没有在闲鱼确认发货。"
                     "请到闲鱼「我卖出的 → 待发货」手动点一次「去发货」。"]
    assert any(w.startswith(f"发货内容已送达买家 {BUYER}，但「读取平台发货开关」出错") for w in sh.logs.at("WARNING"))


def test_a_failing_closing_text_after_the_goods_is_a_warning(shop):
    sh = shop(config({"mark_shipped_text": "已发货，请查收", "platform_confirm": True}))
    sh.s.attach_buyer_provider(lambda key: "2201" if key == CID else "")
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order(buyer_id="2201")
    sh.sends.fail_at = {2}                       # the closing text, after the key went out
    sh.pay()
    assert sh.sends.texts() == ["您的卡密：K-1", "已发货，请查收"] and BUYER in sh.s._last_ship
    assert sh.records() == [(ITEM, f"商品规则[{ITEM}]", 10.0, 2.0, 1, False)] and sh.state.ships_sent == 1
    assert sh.book.status("3300000001") == so.SHIPPED
    assert sh.notices() == [("ship_ok", (LABEL, BUYER, ITEM))]
    assert any(w.startswith(f"发货内容已送达买家 {BUYER}，但「发送发货完成提示」出错") for w in sh.logs.at("WARNING"))
    assert not [e for e in sh.logs.at("ERROR") if e.startswith("自动发货发送失败")]


def test_a_failing_success_notice_costs_only_that_notice(shop):
    sh = shop()
    cardpool.add(ITEM, "K-1\nK-2")
    notifier.fail_calls = {"ship_ok"}
    sh.pay()
    assert sh.records() == [RULE_VALUES + (False,)] and sh.state.ships_sent == 1
    assert [op for op, _ in sh.notices()] == ["ship_ok"]    # the one that raised; no send-failure notice
    assert not [e for e in sh.logs.at("ERROR") if e.startswith("自动发货发送失败")]


# ---------------------------------------------------------------- safety roads --

def conversation(session_id, user_id, item=None, ts=100):
    raw = {"session": {"sessionId": session_id, "sessionType": 1, "userInfo": {"nick": "n", "userId": user_id}},
           "message": {"summary": {"unread": 0, "summary": "你好", "ts": ts}}}
    if item is not None:
        raw["session"]["extJson"] = json.dumps({"itemId": item})
    return raw


def test_a_buyer_listed_without_an_item_never_gets_another_buyers_goods(shop, market):
    """A chatted about ITEM; B pays from a conversation listed without an
    item, with guessing off: B gets nothing of A's, and the seller is told."""
    sh = shop(config({"allow_guess_single_onsale": False}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.lister.items = [{"item_id": ITEM, "status": "ON_SALE"}]
    sh.s.attach_buyer_provider(lambda key: "2202" if key == CID else "")
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": [conversation("cidA", 2201, ITEM, ts=999),
                                                                conversation(CID, 2202)]}))
    sh.pay(push(item=None))
    assert sh.sends.texts() == [] and left() == 2
    assert sh.records() == [("", "未知商品", 0.0, 0.0, 1, True)]
    (op, (label, text)), = sh.notices()
    assert op == "ship_fail" and "订单消息里没有商品 ID" in text


def test_a_returning_buyer_gets_the_goods_of_the_conversation_paid_in(shop, market):
    """Buyer 2202 chatted about ITEM in an older conversation and now pays in
    the conversation of another item, listed after the older one."""
    other = "700000002"
    sh = shop(config({"rules": [card_rule(), card_rule(item_id=other)]}))
    cardpool.add(ITEM, "A-1\nA-2")
    cardpool.add(other, "B-1\nB-2")
    sh.s.attach_buyer_provider(lambda key: "2202" if key == CID else "")
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": [conversation("cidOld", 2202, ITEM, ts=999),
                                                                conversation(CID, 2202, other)]}))
    sh.pay(push(item=None))
    assert sh.sends.texts() == ["您的卡密：B-1"] and left() == 2 and left(other) == 1


REBUILT = {
    # type: (rule fields, what the buyer received once)
    "text": ({"deliver_type": "text", "content": "感谢购买 {商品ID}"}, [f"感谢购买 {ITEM}"]),
    "link": ({"deliver_type": "link", "content": "网盘 https://pan.example/s"}, ["网盘 https://pan.example/s"]),
    "image": ({"deliver_type": "image", "content": "a.png"}, ["[图片] a.png"]),
    "card": ({"deliver_type": "card"}, ["您的卡密：K-1"]),
    "random": ({"deliver_type": "random", "content": "只有一句"}, ["只有一句"]),
    "combo": ({"deliver_type": "combo", "content": "文字:你好\n卡密:"}, ["你好", "您的卡密：K-1"]),
    "api": ({"deliver_type": "api"}, ["API-GOODS"]),
}


@pytest.mark.parametrize("kind", list(REBUILT))
def test_a_rebuilt_shipper_never_delivers_twice(shop, kind):
    """The same reminder pushed again to a shipper rebuilt on the same base
    directory (a rebuilt slot, a restarted host) within the hour."""
    from fakes import delivery_service as ds
    fields, received = REBUILT[kind]
    with ds.DeliveryService() as svc:
        svc.answer(ds.json_reply({"content": "API-GOODS"}))
        if kind == "api":
            fields = {**fields, "content": svc.url("/get")}
        sh = shop(config({"rules": [card_rule(**fields)]}))
        cardpool.add(ITEM, "K-1\nK-2")
        images = []
        for s in (sh.s, None):
            if s is None:                       # the same account, a new shipper
                s = sm.Shipper(sh.store, sh.sends, sh.state)
            s.send_image_fn = lambda cid, to, image: images.append(f"[图片] {image}") or True
            s._on_paid(BUYER, CID, push())
        assert sh.sends.texts() + images == received
        assert len(svc.requests()) == (1 if kind == "api" else 0)
    assert left() == (1 if kind in ("card", "combo") else 2)
    ok, fail = [args for op, args in sh.notices() if op == "ship_ok"], [args for op, args in sh.notices() if op == "ship_fail"]
    assert len(ok) == 1 and len(fail) == 1
    assert "一小时内已向这个会话发过货" in fail[0][1] and "为避免重复发货已暂停" in fail[0][1]


KILLED_CHILD = """
import sys, time
sys.path[:0] = sys.argv[1:4]
import paths
paths.set_base_dir(sys.argv[4])
from app import shipper as sm
from config_store import ConfigStore
from state import RuntimeState
state = RuntimeState()
state._account_id = "acc1"
def send(cid, to, text):
    print("SENDING", flush=True)
    time.sleep(600)                     # killed here: the key is drawn, not sent
sm.Shipper(ConfigStore({"ship": {"identify_retry_seconds": 0, "platform_confirm": False,
                                 "rules": [{"item_id": sys.argv[5], "deliver_type": "card"}]}}),
           send, state)._on_paid(sys.argv[6], sys.argv[7], sys.argv[8])
"""


def test_a_key_drawn_by_a_killed_process_is_named_not_sent_again(shop, tmp_path):
    import os
    import pathlib
    import signal
    import subprocess
    import sys
    sh = shop()
    cardpool.add(ITEM, "K-1-AAAA-BBBB\nK-2-CCCC-DDDD")
    here = pathlib.Path(__file__).resolve().parent
    child = subprocess.Popen([sys.executable, "-c", KILLED_CHILD, str(here / "host"), str(here),
                              str(here.parent.parent), str(tmp_path), ITEM, BUYER, CID, push()],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env={**os.environ, "STALLHAND_LOG_QUIET": "1"})
    try:
        seen = []
        reader = threading.Thread(target=lambda: seen.append(child.stdout.readline()), daemon=True)
        reader.start()
        reader.join(60)
        assert seen == ["SENDING\n"], seen
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait(30)
    assert left() == 1
    sh.pay()                                    # the same reminder, to this process's shipper
    assert sh.sends.texts() == [] and left() == 1
    (op, (label, text)), = sh.notices()
    masked = cardpool.mask_key("K-1-AAAA-BBBB")
    assert op == "ship_fail" and masked in text and "买家可能没有收到" in text and "请先查看聊天记录" in text
    assert "K-1-AAAA-BBBB" not in text and "补货" not in text


# ------------------------------------------- waits and pauses, own interpreter --

if IN_CHILD:
    from app import live_link as ll
    from fakes.im_sent import sent_messages
    from fakes.im_server import chat_message, trade_reminder
    from fakes.waits import wait_until


def child_shop(market, tmp_path, cfg):
    return Shop(market, tmp_path, cfg)


@scale(10)
def case_segments_are_paced_on_the_core_clock(market, tmp_path):
    sh = child_shop(market, tmp_path, config({
        "rules": [{"item_id": ITEM, "deliver_type": "combo", "content": "文字:第一条\n文字:第二条\n文字:第三条"}],
        "mark_shipped_text": " 已发货，请查收 "}))
    sh.pay()
    stamps = [c[0] for c in sh.sends.calls]
    assert sh.sends.texts() == ["第一条", "第二条", "第三条", "已发货，请查收"]
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    for gap, pause in zip(gaps, (1.2, 1.2, 1.5)):
        assert pause / 10 * 0.9 <= gap < pause / 10 + 2.0, gaps
    assert sh.notices() == [("ship_ok", (LABEL, BUYER, ITEM))]
    neighbours.uninstall()


@scale(10)
def case_the_wait_ends_at_the_second_poll(market, tmp_path):
    sh = child_shop(market, tmp_path, config({"identify_retry_seconds": 3, "identify_retry_interval": 1.0}))
    cardpool.add(ITEM, "K-1\nK-2")
    polls = []

    def provider(key):
        if key != BUYER:
            return None
        polls.append(time.monotonic())
        return {"item_id": ITEM} if len(polls) >= 3 else None   # the first ask is the certain lookup
    sh.s.attach_user_item_provider(provider)
    sh.pay(push(item=None))
    assert len(polls) == 3
    assert 1.0 / 10 * 0.9 <= polls[2] - polls[1] < 0.1 + 2.0
    assert f"商品 ID 在等待 2.0 秒后补齐: {ITEM}" in sh.logs.at("INFO")
    assert f"[商品识别] 商品 {ITEM}（来源：等待 2.0 秒后由买家商品上下文补齐）" in sh.logs.at("INFO")
    assert sh.sends.texts() == ["您的卡密：K-1"]
    neighbours.uninstall()


@scale(10)
def case_the_item_card_pushed_meanwhile_fills_the_wait(im_market, tmp_path):
    """The live client's order worker waits while its connection thread
    records the item card that follows the payment reminder."""
    market, im = im_market
    paths.set_base_dir(tmp_path)
    notifier.reset()
    neighbours.install()
    cardpool.add(ITEM, "K-1\nK-2")
    store = ConfigStore(config({"identify_retry_seconds": 60, "identify_retry_interval": 1.0}))
    state = RuntimeState()
    state.user_nick = LABEL
    client = ll.DivuziDidova(store, state, COOKIE)
    shipper = sm.Shipper(store, client.send_text, state)
    shipper.attach_user_item_provider(client.get_user_item)
    shipper.attach_buyer_provider(client.buyer_id_of)
    client.shipper = shipper
    logs = CoreLog(LOG_FILE)
    client.ensure_started()
    try:
        conn = im.wait_connections(1, 10)[0]
        im.wait_lwp("/reg", 10, conn)
        im.push_messages(trade_reminder("买家已付款", "5566"))
        logs.wait("WARNING", lambda t: t.startswith("[商品反查] 所有来源都没能确定商品（买家 5566"))
        card = chat_message("777", "[宝贝卡片]", cid="5566",
                            extJson=json.dumps({"itemId": ITEM, "title": "会员卡"}))
        im.push_messages(card)
        hit = logs.wait("INFO", lambda t: t.startswith("商品 ID 在等待 ") and t.endswith(f" 秒后补齐: {ITEM}"))
        waited = float(hit[0].split(" ")[3])
        assert 1.0 <= waited < 60
        notifier.wait_for("ship_ok", 1, 10)

        def keys():
            return [m.text for m in sent_messages(im) if m.text and m.text.startswith("您的卡密：")]
        wait_until(lambda: keys(), 10, "the key at the fake")
        assert keys() == ["您的卡密：K-1"]
    finally:
        client.stop()
        wait_until(lambda: client._thread is None or not client._thread.is_alive(), 10, "the loop to end")
        neighbours.uninstall()


@scale(20)
def case_an_order_listed_late_is_confirmed_by_the_retry(market, tmp_path):
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order(total="9.90", listed_after=1)      # the first list call does not show it yet
    sh.pay()
    # booked at once at the rule's price: the paid amount is not known yet
    assert sh.records() == [RULE_VALUES + (False,)]
    assert (f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条，平台发货：订单同步中（后台自动重试）"
            in sh.logs.at("SUCCESS"))
    wait_until(lambda: sh.book.status("3300000001") == so.SHIPPED, 30, "the retry's confirmation")
    time.sleep(0.5)
    assert sh.book.consign_count("3300000001") == 1
    assert [op for op, _ in sh.notices()] == ["ship_ok"]
    neighbours.uninstall()


def fail_texts():
    return [args[1] for op, args, _ in notifier.calls if op == "ship_fail"]


@scale(60)
def case_a_held_order_is_never_confirmed_for_an_unknown_buyers_payment(market, tmp_path):
    """X chatted and paid while the stock was out (held); Z pays without
    chatting after the restock. X's order is never confirmed for Z's
    payment; at the end the seller is told which orders to look at."""
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    sh.s.attach_buyer_provider(lambda key: "2201" if key == "cidX" else "")
    sh.order("X-1", buyer_id="2201")
    sh.s._on_paid("cX", "cidX", push())
    assert sh.sends.texts() == [] and sh.state.held_ships == 1
    cardpool.add(ITEM, "K-1")
    sh.order("Z-1", buyer_id="2209", listed_after=sh.book.list_calls + 1)
    sh.s._on_paid("cZ", "cidZ", push())
    assert sh.sends.texts() == ["您的卡密：K-1"]
    assert any(t.endswith("，平台发货：订单同步中（后台自动重试）") for t in sh.logs.at("SUCCESS"))
    notifier.wait_for("ship_fail", 2, 30)
    assert sh.book.consigns == [] and sh.book.status("X-1") == so.PENDING
    end = fail_texts()[-1]
    assert end.startswith("买家 cZ 的发货内容已发出，但这位买家的闲鱼 ID 不明，没法确定候选订单 ") and "X-1" in end and "Z-1" in end
    neighbours.uninstall()


@scale(60)
def case_a_lagging_list_never_passes_for_the_next_buyers_order(market, tmp_path):
    """A's order is confirmed and still listed as pending for a while; B,
    also unknown, pays for the same item before B's order is listed: B's
    payment waits for its own order instead of passing as shipped."""
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order("A-1", buyer_id="2201", status_lag=3)
    sh.s._on_paid("cA", "cidA", push())
    wait_until(lambda: sh.book.status("A-1") == so.SHIPPED, 30, "A's order confirmed by the retry")
    sh.order("B-1", buyer_id="2202", listed_after=sh.book.list_calls + 3)
    sh.s._on_paid("cB", "cidB", push())
    assert any(t.endswith("，平台发货：订单同步中（后台自动重试）") and "用户 cB" in t for t in sh.logs.at("SUCCESS"))
    wait_until(lambda: sh.book.status("B-1") == so.SHIPPED, 30, "B's own order confirmed by the retry")
    assert sh.book.consigns == ["A-1", "B-1"] and fail_texts() == []


@scale(60)
def case_a_second_purchase_in_one_conversation_is_never_another_buyers_order(market, tmp_path):
    """Y, unknown to the client, pays twice in one conversation: the second
    reminder is dropped as a repeat. X, also unknown, pays for the same item
    before X's own order is listed: Y's second order is never confirmed for
    X's payment, and the seller hears of Y's second payment at once."""
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order("Y-1", buyer_id="2201")
    sh.s.on_order_event("买家已付款", "cY", "cidY", push())
    wait_until(lambda: sh.book.status("Y-1") == so.SHIPPED, 30, "Y's first order confirmed by the retry")
    sh.order("Y-2", buyer_id="2201")
    sh.s.on_order_event("买家已付款", "cY", "cidY", push())
    assert [t for t in fail_texts() if t.startswith("买家 cY 在上一笔付款 ") and "又有付款提醒" in t]
    sh.order("X-1", buyer_id="2209", listed_after=10 ** 6)
    sh.s.on_order_event("买家已付款", "cX", "cidX", push())
    assert sh.sends.texts() == ["您的卡密：K-1", "您的卡密：K-2"]
    wait_until(lambda: [t for t in fail_texts() if t.startswith("买家 cX ")], 30, "X's last notice")
    assert sh.book.consigns == ["Y-1"] and sh.book.status("Y-2") == so.PENDING
    end, = [t for t in fail_texts() if t.startswith("买家 cX ")]
    assert "Y-2" in end and "没对上订单" in end
    neighbours.uninstall()


@scale(60)
def case_a_marketplace_clock_ahead_of_this_machine(market, tmp_path):
    """This machine's clock is 90 s behind the marketplace's: the order that
    Z, unknown to the client, paid just before the reminder reads as paid
    90 s later, yet it is Z's and is confirmed."""
    market.clock_skew = 90.0
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1")
    sh.book.add("Z-1", ITEM, "2209", pay_time=so.pay_time_text(sh.core_now() + 90), total_price="10.00")
    sh.s._on_paid("cZ", "cidZ", push())
    wait_until(lambda: sh.book.status("Z-1") == so.SHIPPED, 30, "Z's order confirmed by the retry")
    assert sh.book.consigns == ["Z-1"] and fail_texts() == []
    neighbours.uninstall()


@scale(60)
def case_the_last_notice_names_the_orders_seen(market, tmp_path):
    """The only pending order of the item was paid well after Z's reminder
    (another buyer's, whose reminder is still to come): it is never taken
    for Z, and the seller is told which order was seen and why."""
    sh = child_shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1")
    sh.book.add("Y-1", ITEM, "2201", pay_time=so.pay_time_text(sh.core_now() + 600), total_price="10.00")
    sh.s._on_paid("cZ", "cidZ", push())
    notifier.wait_for("ship_fail", 1, 30)
    assert sh.book.consigns == []
    end, = fail_texts()
    assert end.startswith("买家 cZ 的发货内容已发出，但") and "Y-1" in end and "付款晚于" in end
    neighbours.uninstall()


test_waits_and_pauses = run_cases(globals(), default_scale=10)
