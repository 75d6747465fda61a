"""app.shipper's Shipper as the account manager and the live client use it,
against the host stand-ins (tests/py/host) and the neighbour stand-ins
(fakes.neighbours)."""
import gc
import json
import re
import weakref

import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import cardpool  # noqa: E402
from app import live_link as ll  # noqa: E402
from app import market_apis as ma  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import neighbours  # noqa: E402
import notifier  # noqa: E402
from safety import SafetyFilter  # noqa: E402
from state import RuntimeState  # noqa: E402

LABEL = "店铺A"


# The shipper keeps its delivery record under the base directory: a fresh one for every test.
pytestmark = pytest.mark.usefixtures("base_dir")


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


@pytest.fixture
def nb():
    """Both neighbour stand-ins; afterwards neither module is importable."""
    notifier.reset()
    lister, reviewer = neighbours.install()
    yield lister, reviewer
    neighbours.uninstall()


def make(config=None, state="default", sent=None):
    if state == "default":
        state = RuntimeState()
        state.user_nick = LABEL
    sent = sent if sent is not None else []
    return sm.Shipper(ConfigStore(config or {}), lambda cid, to, text: sent.append((cid, to, text)), state)


def core_now(s):
    """The core's wall clock (sped up in tests), read through an accepted probe event."""
    s._dedupe("__probe__", "now")
    stamps = s._handled
    now = stamps.pop(("__probe__", "now"))
    s._handled = stamps
    return now


# ---------------------------------------------------------------- the object --

def test_construction_attributes_and_attachments(nb, logs):
    store, state = ConfigStore({}), RuntimeState()

    def send(cid, to, text):
        pass

    s = sm.Shipper(runtime_state=state, send_fn=send, config_store=store)
    assert (s.store, s.send, s.state) is not None and s.store is store and s.send is send and s.state is state
    assert s.safety is None and s._user_item_provider is None and s._buyer_provider is None
    assert (s._handled, s._last_ship, s._shipped_orders, s._last_resolved_order) == ({}, {}, {}, None)
    assert (s._last_ident_note, s._last_paid_amount) == ("", 0.0)
    assert not hasattr(s, "send_image_fn")
    assert sm.Shipper(store, send, None).state is None

    # attachments live in the core object, not in a Python handle the host may drop
    flt = SafetyFilter(store)
    s.safety = flt
    s.send_image_fn = lambda cid, to, image: True
    s.attach_user_item_provider(lambda key: None)
    s.attach_buyer_provider(lambda key: "")
    first = s._buyer_provider
    s.attach_buyer_provider(str.strip)
    del flt
    gc.collect()
    assert isinstance(s.safety, SafetyFilter) and callable(s.send_image_fn)
    assert s._buyer_provider is str.strip and s._buyer_provider is not first
    info = logs.at("INFO")
    assert info.count("商品识别：已接入买家商品上下文来源") == 1
    assert info.count("平台发货：已接入买家 ID 反查来源") == 2
    s.send_image_fn = None
    assert hasattr(s, "send_image_fn") and s.send_image_fn is None

    # the state maps read as fresh values and are replaced whole
    s._last_ship = {"c1": 5.0}
    got = s._last_ship
    got["c2"] = 1.0
    assert s._last_ship == {"c1": 5.0}
    s._shipped_orders = {"o1": 7.5}
    s._last_resolved_order = {"order_id": "o1"}
    s._last_paid_amount = 12.5
    s._last_ident_note = "note"
    assert (s._shipped_orders, s._last_resolved_order, s._last_paid_amount, s._last_ident_note) == (
        {"o1": 7.5}, {"order_id": "o1"}, 12.5, "note")


class Nick:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


class Broken:
    @property
    def user_nick(self):
        raise RuntimeError("state unreadable")

    @property
    def _account_id(self):
        raise RuntimeError("state unreadable")


@pytest.mark.parametrize("state, label, account_id", [
    (Nick(user_nick="店铺B", _account_id="a1b2c3d4"), "店铺B", "a1b2c3d4"),
    (Nick(), "默认账号", ""),
    (Nick(user_nick="", _account_id=None), "默认账号", ""),
    (Nick(user_nick=None, _account_id=42), "默认账号", "42"),
    (None, "默认账号", ""),
    (Broken(), "默认账号", ""),
])
def test_label_and_account_id(state, label, account_id):
    s = sm.Shipper(ConfigStore({}), lambda *a: None, state)
    assert (s._label(), s._account_id()) == (label, account_id)


def test_constants_imports_and_arities():
    assert sm._SEG_DELAY == 1.2 and isinstance(sm._SEG_DELAY, float)
    assert [p.pattern for p in sm._ITEM_ID_PATTERNS] == [
        f'"{k}"\\s*:\\s*"?(\\d{{6,20}})' for k in ("itemId", "item_id", "itemid", "auctionId")]
    assert all(isinstance(p, re.Pattern) for p in sm._ITEM_ID_PATTERNS)
    assert sm.cardpool is cardpool and sm.notifier_mod is notifier
    s = make()
    for call in (lambda: s._ship_image("c", "u", "img"), lambda: s._ship_image("c", "u", "img", "1", "x"),
                 lambda: s._should_hold(), lambda: s._should_hold("u", "v")):
        with pytest.raises(TypeError):
            call()
    assert s._should_hold(user_id="u") is False


def test_a_live_clients_own_operations_are_held_weakly():
    """Handed the client's bound methods, the shipper calls the client in C++
    and does not keep it alive; any other callable is kept as given."""
    store, state = ConfigStore({}), RuntimeState()
    client = ll.DivuziDidova(store, state, "unb=2200123; _m_h5_tk=abc123_1700000000000")
    s = sm.Shipper(store, client.send_text, state)
    s.send_image_fn = client.send_image
    s.attach_user_item_provider(client.get_user_item)
    s.attach_buyer_provider(client.buyer_id_of)
    client.shipper = s
    assert client.shipper is s and s.send == client.send_text and s._buyer_provider == client.buyer_id_of
    other = sm.Shipper(store, client.send_image, state)      # another method in send_fn's place: kept as given
    with pytest.raises(RuntimeError, match="连接尚未建立，无法发送消息"):
        s._ship_image("c", "u", "a.png", None)
    gone = weakref.ref(client)
    del client
    gc.collect()
    assert gone() is not None                                 # `other` holds it through its Python callable
    del other
    gc.collect()
    assert gone() is None
    assert (s.send, s.send_image_fn, s._user_item_provider, s._buyer_provider) == (None, None, None, None)
    assert (s._buyer_id("u", "c"), s._item_from_context("u", "c")) == ("", None)
    with pytest.raises(RuntimeError, match="连接尚未建立，无法发送消息"):
        s._ship_image("c", "u", "a.png", None)


# ---------------------------------------------------------------- lookups --

def test_lookups_of_the_lister_and_the_api_client(nb, logs):
    lister, _ = nb
    s = make()
    s.state._account_id = "acc1"
    apis = ma.MarketApis("unb=1; _m_h5_tk=t_1")
    assert sm._get_lister_safe() is lister and sm.Shipper._get_lister_safe() is lister

    lister.pairs["acc1"] = (apis, "店铺A")
    assert s._apis_now() is apis and sm._get_apis_safe("acc1") is apis
    assert lister.of("_apis_for")[-2:] == [("acc1",), ("acc1",)]
    sm._get_apis_safe(None)
    assert lister.of("_apis_for")[-1] == ("",)

    for answer in [(None, ""), ("not a client", "x"), (apis,), (apis, "n", 3), "ab", None]:
        lister.pairs["acc1"] = answer
        assert s._apis_now() is None and sm._get_apis_safe("acc1") is None, answer

    def raising(account_id):
        raise RuntimeError("provider down")
    lister.provider = raising
    assert s._apis_now() is None and sm._get_apis_safe("acc1") is None

    import sys
    sys.modules["app.lister"].instance = None           # before the host made a lister
    assert sm._get_lister_safe() is None and s._apis_now() is None
    neighbours.uninstall()                              # no lister module at all
    assert sm._get_lister_safe() is None and s._apis_now() is None
    assert not any("取账号接口失败" in w for w in logs.at("WARNING"))


def test_buyer_id_asks_the_conversation_id_first(logs):
    asked = []

    def provider(key):
        asked.append(key)
        if key == "boom":
            raise ValueError("lookup failed")
        return {"cid9": "  2200999 ", "u1": "2200111", "zero": 0}.get(key)

    s = make()
    assert s._buyer_id("u1", "cid9") == ""                  # no provider yet
    s.attach_buyer_provider(provider)
    assert s._buyer_id("u1", "cid9") == "2200999" and asked == ["cid9"]
    assert s._buyer_id("u1", "nocid") == "2200111"
    assert s._buyer_id("u1", None) == "2200111" and s._buyer_id("u1", "") == "2200111"
    assert s._buyer_id("zero", "") == ""
    assert s._buyer_id("u1", "boom") == "2200111"
    assert any(w.startswith("[平台发货] 买家 ID 反查异常(boom): ") and "lookup failed" in w
               for w in logs.at("WARNING"))
    with pytest.raises(TypeError, match="must be callable or None, not str"):
        s.attach_buyer_provider("not callable")
    s.attach_buyer_provider(None)
    assert s._buyer_id("u1", "cid9") == ""


# ---------------------------------------------------------------- events --

@pytest.mark.parametrize("reminder, level, line", [
    ("等待买家付款", "INFO", "订单提醒: 用户 c7 尚未付款"),
    ("交易关闭", "INFO", "订单提醒: 用户 c7 的订单已关闭"),
    ("卖家已发货", "INFO", "订单提醒: 卖家已发货 - 用户 c7"),
    ("交易成功", "INFO", "订单提醒: 交易成功 - 用户 c7"),
    ("买家已付款", "INFO", "检测到买家付款: 用户 c7，开始自动发货流程"),
    ("等待卖家发货", "INFO", "检测到买家付款: 用户 c7，开始自动发货流程"),
    ("买家已付款 ", "DEBUG", "订单事件: 买家已付款  - 用户 c7"),
    ("退款中", "DEBUG", "订单事件: 退款中 - 用户 c7"),
])
def test_reminder_texts(nb, logs, reminder, level, line):
    _, reviewer = nb
    s = make()
    s.on_order_event(reminder, "c7", "cid7", json.dumps({"itemId": "1234567", "orderId": "3300000001"}))
    assert [t for t in logs.at(level) if "c7" in t] == [line]
    assert [k for k in s._handled] == (
        [("c7", "paid")] if reminder in ("买家已付款", "等待卖家发货") else
        [("c7", "rated")] if reminder == "交易成功" else [])
    assert len(reviewer.entries) == (1 if reminder == "交易成功" else 0)


def test_dedupe_on_planted_stamps():
    s = make()
    now = core_now(s)
    s._handled = {("c1", "paid"): now - 3000, ("c2", "paid"): now - 3700, ("c3", "rated"): now - 10}
    assert s._dedupe("c1", "paid") is True        # inside the window; the stamp stays
    assert s._handled[("c1", "paid")] == now - 3000
    assert s._dedupe("c2", "paid") is False       # a window has passed: accepted and stamped
    assert s._handled[("c2", "paid")] > now - 1
    assert s._dedupe("c3", "paid") is False       # "rated" does not block "paid"
    assert s._dedupe("c1", "paid", window=100) is False

    # 2001 entries: the old ones are pruned, the young ones stay
    s._handled = {**{(f"old{i}", "paid"): now - 4000 for i in range(1000)},
                  **{(f"young{i}", "paid"): now - 100 for i in range(1000)}}
    assert s._dedupe("new", "paid") is False
    left = s._handled
    assert len(left) == 1001 and ("old0", "paid") not in left and ("young0", "paid") in left


def test_a_repeated_payment_reminder(nb, logs):
    s = make()
    now = core_now(s)
    s._handled = {("c10", "paid"): now - 10, ("c600", "paid"): now - 600}
    s.on_order_event("买家已付款", "c10", "cid", "{}")
    assert "重复付款事件已忽略: c10" in logs.at("DEBUG")
    assert not [w for w in logs.at("WARNING") if "c10" in w] and notifier.of("ship_fail") == []

    s.on_order_event("等待卖家发货", "c600", "cid", "{}")
    assert "重复付款事件已忽略: c600" in logs.at("DEBUG")
    text, = [w for w in logs.at("WARNING") if "c600" in w]
    assert re.fullmatch(r"买家 c600 在上一笔付款 6\d\d 秒后又有付款提醒，已按重复推送忽略；如果这是第二笔订单，请人工发货", text)
    assert notifier.of("ship_fail") == [(LABEL, text)]
    assert s._handled[("c600", "paid")] == now - 600   # the stamp does not move
    assert not any("检测到买家付款" in t for t in logs.at("INFO"))

    # a raising notifier costs the notice only (a fresh conversation: c600's
    # "买家已付款" would now be the companion of its further payment)
    notifier.fail_calls = True
    s._handled = {("c700", "paid"): now - 600}
    s.on_order_event("买家已付款", "c700", "cid", "{}")
    assert any(w.startswith("通知发送失败") for w in logs.at("WARNING"))


PAID, WAITING = "买家已付款", "等待卖家发货"
# The reminders of one conversation within the hour, as (text, message id or
# None), the first accepted; how many of the dropped ones are further payments.
REPEATS = {
    "the companion": ([(PAID, None), (WAITING, None)], 0),
    "a second companion": ([(PAID, None), (WAITING, None), (WAITING, None)], 1),
    "a second purchase": ([(PAID, None), (PAID, None)], 1),
    "a second purchase with its companion": ([(PAID, None), (WAITING, None), (PAID, None), (WAITING, None)], 1),
    "re-pushes of seen messages": ([(PAID, 3890876120935), (WAITING, 3890876120936), (WAITING, 3890876120936),
                                    (PAID, 3890876120935)], 0),
    "a new message of the companion's text": ([(PAID, 3890876120935), (WAITING, 3890876120936),
                                               (WAITING, 3890876120937)], 1),
}


@pytest.mark.parametrize("name", list(REPEATS))
def test_a_dropped_reminder_may_be_a_further_payment(nb, logs, name):
    s = make()
    reminders, further = REPEATS[name]
    for text, message_id in reminders:
        raw = {"1": "c1@goofish", "3": {"redReminder": text}}
        if message_id is not None:
            raw["4"] = message_id
        s.on_order_event(text, "c1", "cid1", json.dumps(raw, ensure_ascii=False))
    told = [args[1] for args in notifier.of("ship_fail") if "又有付款提醒" in args[1]]
    assert len(told) == further
    assert all(re.fullmatch(r"买家 c1 在上一笔付款 \d+ 秒后又有付款提醒，已按重复推送忽略；如果这是第二笔订单，请人工发货", t)
               for t in told)
    assert logs.at("DEBUG").count("重复付款事件已忽略: c1") == len(reminders) - 1


@pytest.mark.parametrize("raw, item_id", [
    ('{"itemId": "1234567"}', "1234567"),
    ('{"itemId":7654321}', "7654321"),
    ('{"itemId":"12345"}', None),
    ('{"itemId":"' + "9" * 24 + '"}', "9" * 20),
    ('{"ItemId":"1234567"}', None),
    ('{"auctionId":"1111111","itemId":"2222222"}', "2222222"),
    ('{"x":"{\\"itemId\\":\\"1234567890123\\"}"}', "1234567890123"),
    ("", None),
    (None, None),
])
def test_find_item_id(raw, item_id):
    assert make()._find_item_id(raw) == item_id


def test_find_order_id():
    assert sm.Shipper._find_order_id('{"tradeId":"123456","bizOrderId":"7777777"}') == "7777777"
    assert sm.Shipper._find_order_id('{"x":"{\\"orderId\\":\\"1234567\\"}"}') is None
    with pytest.raises(TypeError):
        sm.Shipper._find_order_id(None)


def test_trade_success_hand_off(nb, logs):
    lister, reviewer = nb
    s = make()
    raw = json.dumps({"1": "c1@goofish", "3": {"redReminder": "交易成功", "orderId": "3300000009",
                                               "itemId": "712345678"}}, ensure_ascii=False)
    s.on_order_event("交易成功", "c1", "cid1", raw)
    assert reviewer.entries == [[("order_id", "3300000009"), ("item_id", "712345678"), ("buyer_id", "c1"),
                                 ("raw_text", raw)]]
    s.on_order_event("交易成功", "c1", "cid1", raw)        # within the hour: a repeat
    assert len(reviewer.entries) == 1 and "重复交易成功事件已忽略: c1" in logs.at("DEBUG")

    s._on_trade_success("c2", None, "{}")                 # nothing found: empty ids go as they are
    assert reviewer.entries[-1][:3] == [("order_id", ""), ("item_id", ""), ("buyer_id", "c2")]

    reviewer.fail = RuntimeError("queue full")
    s._on_trade_success("c3", "cid3", "{}")               # raises nothing
    assert any(w.startswith("交易成功事件处理异常: ") and "queue full" in w for w in logs.at("WARNING"))

    import sys
    sys.modules["app.reviewer"].instance = None
    s._on_trade_success("c4", "cid4", "{}")
    neighbours.uninstall()
    s._on_trade_success("c5", "cid5", "{}")
    assert ("c5", "rated") in s._handled and len(reviewer.entries) == 3
    assert not any("c4" in w or "c5" in w for w in logs.at("WARNING"))


# ---------------------------------------------------------------- image and hold --

def test_ship_image(logs):
    s = make()
    with pytest.raises(RuntimeError, match="^当前版本不支持图片发货（缺少图片发送通道）$"):
        s._ship_image("cid", "u1", "/img/a.png", None)
    s.send_image_fn = None
    with pytest.raises(RuntimeError, match="^当前版本不支持图片发货（缺少图片发送通道）$"):
        s._ship_image("cid", "u1", "/img/a.png", None)
    calls = []
    answers = iter([True, 0])

    def sender(cid, to, image):
        calls.append((cid, to, image))
        return next(answers)
    s.send_image_fn = sender
    s._ship_image(cid="cid", user_id="u1", image="/img/a.png", item_id="1")
    assert "图片发货已发出: /img/a.png" in logs.at("INFO")
    with pytest.raises(RuntimeError, match="^图片发货失败: https://x/b.jpg$"):
        s._ship_image("cid", "u1", "https://x/b.jpg", "1")
    assert calls == [("cid", "u1", "/img/a.png"), ("cid", "u1", "https://x/b.jpg")]

    class Gone(Exception):
        pass

    def raising(cid, to, image):
        raise Gone("连接尚未建立，无法发送消息")
    s.send_image_fn = raising
    with pytest.raises(Gone, match="连接尚未建立"):
        s._ship_image("cid", "u1", "x", "1")


def test_should_hold():
    store = ConfigStore({"ship": {"hold_if_unconfirmed": True}})
    s = sm.Shipper(store, lambda *a: None, RuntimeState())
    now = core_now(s)
    assert s._should_hold("c1") is False                          # no earlier delivery
    s._last_ship = {"c1": now - 47 * 3600, "c2": now - 49 * 3600}
    assert (s._should_hold("c1"), s._should_hold("c2")) == (True, False)
    flt = SafetyFilter(store)
    flt.whitelist.add("c1")
    s.safety = flt
    assert s._should_hold("c1") is False
    s.safety = None
    for hours, c1 in [(0, True), ("", True), (1, False), ("50", True)]:
        store.update({"ship": {"unconfirmed_hold_hours": hours}})
        assert s._should_hold("c1") is c1, hours
    store.update({"ship": {"unconfirmed_hold_hours": "many"}})
    with pytest.raises(ValueError):
        s._should_hold("c1")
    store.update({"ship": {"hold_if_unconfirmed": False}})
    assert s._should_hold("c1") is False
    flt.fail_calls = True
    s.safety = flt
    store.update({"ship": {"hold_if_unconfirmed": True, "unconfirmed_hold_hours": 48}})
    with pytest.raises(RuntimeError, match="safety filter unavailable"):
        s._should_hold("c1")
