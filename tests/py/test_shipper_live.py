"""app.shipper's Shipper set on a live client (app.live_link) as the account
manager wires it, with trade reminders pushed by the fake IM gateway over a
real socket and the neighbour stand-ins in place of the lister and reviewer.

The core's clock speed is fixed once per process, so each case runs in an
interpreter of its own (the `case_*` functions; the runner is `test_case`)."""
import contextlib
import json
import os
import threading

import pytest

from harness.own_interpreter import IN_CHILD, run_cases
from harness.shop_process import wire_shipper

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"

if IN_CHILD:
    from app import live_link as ll
    from app import shipper as sm
    from config_store import ConfigStore
    from app import market_apis as ma
    from fakes import market as fm
    from fakes import neighbours
    from fakes.core_log import CoreLog
    from fakes.market_ops import conversation
    from fakes.im_sent import sent_messages
    from fakes.im_server import chat_message, trade_reminder
    from fakes.waits import wait_until
    import notifier
    import paths
    from state import RuntimeState

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]


@pytest.fixture
def wired(im_market, tmp_path):
    """A started client with a shipper wired as the account manager does it."""
    market, im = im_market
    paths.set_base_dir(tmp_path)    # the shipper's delivery record lives there
    notifier.reset()
    lister, reviewer = neighbours.install()
    store, state = ConfigStore({}), RuntimeState()
    state.user_nick = "店铺A"
    client = ll.DivuziDidova(store, state, COOKIE)
    shipper = wire_shipper(client, store, state)
    client.ensure_started()
    yield client, shipper, im, reviewer, CoreLog(LOG_FILE)
    client.stop()
    wait_until(lambda: client._thread is None or not client._thread.is_alive(), 10, "the loop to end")
    neighbours.uninstall()
    paths.set_base_dir(None)


@contextlib.contextmanager
def ruled_client(im_market, tmp_path, rules):
    """A client wired with a shipper that ships by `rules`, the lister's
    gateway client its own; started by the case, stopped here."""
    market, im = im_market
    paths.set_base_dir(tmp_path)
    notifier.reset()
    lister, _ = neighbours.install()
    store = ConfigStore({"features": {"auto_reply": False}, "ship": {"rules": rules, "identify_retry_seconds": 0}})
    state = RuntimeState()
    state.user_nick = "店铺A"
    client = ll.DivuziDidova(store, state, COOKIE)
    lister.pairs[""] = (client.apis, "店铺A")
    wire_shipper(client, store, state)
    try:
        yield client
    finally:
        client.stop()
        wait_until(lambda: client._thread is None or not client._thread.is_alive(), 10, "the loop to end")
        neighbours.uninstall()
        paths.set_base_dir(None)


def case_a_completed_trade_reaches_the_review_queue(wired):
    client, shipper, im, reviewer, logs = wired
    assert client.shipper is shipper
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    push = trade_reminder("交易成功", "5001", orderId="3300000042", itemId="712345678")
    im.push_messages(push, trade_reminder("交易成功", "5001"), trade_reminder("买家已付款", "5002"))
    entry, = reviewer.wait(1)
    assert [k for k, _ in entry] == ["order_id", "item_id", "buyer_id", "raw_text"]
    values = dict(entry)
    assert (values["order_id"], values["item_id"], values["buyer_id"]) == ("3300000042", "712345678", "5001")
    assert json.loads(values["raw_text"])["3"]["redReminder"] == "交易成功"
    logs.wait("INFO", lambda t: t == "检测到买家付款: 用户 5002，开始自动发货流程")
    assert "重复交易成功事件已忽略: 5001" in logs.at("DEBUG")
    assert "订单提醒: 交易成功 - 用户 5001" in logs.at("INFO")
    assert len(reviewer.entries) == 1 and set(shipper._handled) == {("5001", "rated"), ("5002", "paid")}


def case_the_clients_own_operations_are_called_directly(wired):
    """The shipper was handed the client's bound methods: it reaches the
    client's buyer records and its connection through the chat port."""
    client, shipper, im, _, logs = wired
    assert (shipper.send, shipper.send_image_fn) == (client.send_text, client.send_image)
    assert (shipper._user_item_provider, shipper._buyer_provider) == (client.get_user_item, client.buyer_id_of)
    conn = im.wait_connections(1, 10)[0]
    im.wait_lwp("/reg", 10, conn)
    im.push_messages(chat_message("777", "在吗", cid="5566", nickname="买家",
                                  extJson=json.dumps({"itemId": "712345678", "title": "二手相机"})))
    # The client records the buyer, then the item: wait for both.
    wait_until(lambda: client.buyer_id_of("5566") == "777" and shipper._item_from_context("777") == "712345678",
               10, "the buyer and item records")
    assert shipper._buyer_id("777", "5566") == "777"
    url = "https://img.example/card.png"
    shipper._ship_image("5566", "777", url, None)
    wait_until(lambda: [m.cid for m in sent_messages(im, conn) if m.image_url == url] == ["5566@goofish"], 10,
               "the picture at the fake IM server")
    assert "图片发货已发出: https://img.example/card.png" in logs.at("INFO")


def case_other_receivers_keep_the_python_call(wired):
    """An object with on_order_event, and a Shipper subclass that replaces it,
    are called through Python; the getter hands back the object set."""
    client, shipper, im, reviewer, _ = wired
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    seen = []

    class Stand:
        def on_order_event(self, reminder, user_id, cid, raw_text):
            seen.append(("stand", reminder, user_id))

    class Watching(sm.Shipper):
        def on_order_event(self, reminder, user_id, cid, raw_text):
            seen.append(("sub", reminder, user_id))
            super().on_order_event(reminder, user_id, cid, raw_text)

    stand = Stand()
    client.shipper = stand
    assert client.shipper is stand
    im.push_messages(trade_reminder("交易成功", "5001"))
    wait_until(lambda: seen == [("stand", "交易成功", "5001")], 10, "the stand-in called")
    sub = Watching(shipper.store, client.send_text, shipper.state)
    client.shipper = sub
    assert client.shipper is sub
    im.push_messages(trade_reminder("交易成功", "5002", orderId="3300000043"))
    entry, = reviewer.wait(1)
    assert seen[-1] == ("sub", "交易成功", "5002") and dict(entry)["order_id"] == "3300000043"
    client.shipper = None
    assert client.shipper is None


def case_a_returning_buyers_other_conversation_never_decides_the_item(im_market, tmp_path):
    """Buyer 777 asked about item A in conversation 5566; in 5567, whose own
    listing names item B, the buyer only says hello and pays. The payment is
    B's: the client's record of what 777 asked about in 5566 never answers
    for 5567, and the conversation list decides."""
    market, im = im_market
    rules = [{"item_id": item, "deliver_type": "text", "content": f"TEXT-{item}"} for item in ("700000001", "700000002")]
    market.route(ma.SESSION_SYNC_API, lambda rec: fm.success({"sessions": [
        conversation("5566", "777", "买家", 100, "700000001"), conversation("5567", "777", "买家", 200, "700000002")]}))
    logs = CoreLog(LOG_FILE)
    with ruled_client(im_market, tmp_path, rules) as client:
        client.ensure_started()
        im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
        im.push_messages(chat_message("777", "[宝贝卡片]", cid="5566", extJson=json.dumps({"itemId": "700000001"})),
                         chat_message("777", "在吗，这个还有吗", cid="5567"))
        wait_until(lambda: client.buyer_id_of("5567") == "777", 10, "the buyer's second conversation")
        assert client.get_user_item("5567") is None and client.get_user_item("", "5567") is None
        assert client.get_user_item("5566")["item_id"] == "700000001"
        im.push_messages(trade_reminder("买家已付款", "5567"))
        notifier.wait_for("ship_ok", 1, 10)
        goods = [(m.cid, m.text) for m in sent_messages(im) if m.text and m.text.startswith("TEXT-")]
        assert goods == [("5567@goofish", "TEXT-700000002")]
        assert "[商品反查] 会话列表命中 → 按 5567 反查到商品 700000002" in logs.at("INFO")


def case_a_stopped_account_takes_up_no_queued_reminder(im_market, tmp_path):
    """While the order worker is busy with A's payment (its conversation-list
    lookup held at the gateway), B and C pay, and A's second reminder comes.
    The account stops; A's handling runs to its end, but no key leaves the
    stock for B or C: each is told to the seller as not handled, and A's
    second reminder says nothing."""
    from app import cardpool
    market, im = im_market
    rules = [{"item_id": "700000001", "deliver_type": "text", "content": "TEXT-700000001"},
             {"item_id": "700000009", "deliver_type": "card"}]
    with ruled_client(im_market, tmp_path, rules) as client:
        cardpool.add("700000009", "K-1\nK-2")
        held, release = threading.Event(), threading.Event()

        def conversations(rec):
            held.set()
            release.wait(10)
            return fm.success({"sessions": [conversation("5001", "771", "买家", 100, "700000001")]})
        market.route(ma.SESSION_SYNC_API, conversations)
        logs = CoreLog(LOG_FILE)
        client.ensure_started()
        try:
            im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
            im.push_messages(trade_reminder("买家已付款", "5001"))
            assert held.wait(10)
            im.push_messages(trade_reminder("等待卖家发货", "5001"),
                             trade_reminder("买家已付款", "5002", itemId="700000009"),
                             trade_reminder("买家已付款", "5003", itemId="700000009"))
            logs.wait("INFO", lambda t: t.startswith("[交易事件] 买家已付款 ｜ 会话 5003"))
            client.stop()
            release.set()
            fails = notifier.wait_for("ship_fail", 3, 10)
            told = sorted(text for _, text in fails if "账号已停止，这条付款提醒没有处理" in text)
            assert [t.split(" ")[1] for t in told] == ["5002", "5003"], fails
            assert not [t for _, t in fails if "5001" in t and "账号已停止" in t]
            assert cardpool.stats("700000009")["left"] == 2         # nothing drawn for B or C
            stopped = logs.at("WARNING")
            assert "[交易事件] 账号已停止，订单提醒「买家已付款」（用户 5002）不再处理" in stopped
            assert "[交易事件] 账号已停止，订单提醒「等待卖家发货」（用户 5001）不再处理" in stopped
            # C's was the last in the queue: the worker has nothing more to tell.
            assert "[交易事件] 账号已停止，订单提醒「买家已付款」（用户 5003）不再处理" in stopped
            assert len([c for c in notifier.calls if c[0] == "ship_fail"]) == 3
        finally:
            release.set()


test_case = run_cases(globals(), default_scale=20)
