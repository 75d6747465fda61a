"""The account's delivery record on the roads where work is cut off: a
record that is damaged, busy or unreadable, a second shipper of the account,
a process killed or ended while a payment waits, is delivered or is being
confirmed, and the copies of saves that a kill leaves behind. Real files in a
temporary base directory, the fake gateway with its sold-order book, the fake
IM gateway for live clients, and shops in processes of their own
(harness/shop_process.py) where a kill or an exit is the point.

The in-process cases run here; the `case_*` ones in interpreters of their own
at a known clock speed."""
import fcntl
import json
import os
import pathlib
import subprocess
import threading

import pytest

from harness import shop_process
from harness.own_interpreter import IN_CHILD, run_cases, scale
from test_shipper_paid import BUYER, CID, ITEM, LABEL, Shop, card_rule, config, push, shop  # noqa: F401


from app import cardpool  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
import notifier  # noqa: E402
import paths  # noqa: E402
from state import RuntimeState  # noqa: E402


def record_file(base):
    return pathlib.Path(base) / "data" / "ship_record" / "acc1.json"


def raw_of(conversation, item=ITEM):
    return json.dumps({"1": f"{conversation}@goofish", "3": {"redReminder": "买家已付款", "itemId": item}},
                      ensure_ascii=False)


def fails(sh):
    return [args[1] for op, args in sh.notices() if op == "ship_fail"]


# ------------------------------------------------------- a damaged record --

DAMAGES = {
    # name: the hand edit of the record's text
    "a doubled comma": lambda text: text.replace('"state": "sent"', '"state": "sent",', 1),
    "a stage in capitals": lambda text: text.replace('"state": "sent"', '"state": "Sent"', 1),
    "cut short": lambda text: text[:text.index('"c2"') + 12],
    "a comma before the end": lambda text: text[:-2] + ",}}",
}


@pytest.mark.parametrize("damage", list(DAMAGES))
def test_a_damaged_record_forgets_no_delivery(shop, tmp_path, damage):
    """Two deliveries on record, then a hand edit: a rebuilt shipper sends
    neither conversation anything again, and a new conversation still gets
    its goods; the damaged bytes are kept aside. (A text rule: the card
    stock would refuse a second key to the same buyer on its own.)"""
    sh = shop(config({"rules": [card_rule(deliver_type="text", content="感谢购买 {商品ID}")]}))
    for conversation in ("c1", "c2"):
        sh.s._on_paid(conversation, "cid-" + conversation, raw_of(conversation))
    goods = f"感谢购买 {ITEM}"
    assert sh.sends.texts() == [goods, goods]
    path = record_file(tmp_path)
    path.write_text(DAMAGES[damage](path.read_text(encoding="utf-8")), encoding="utf-8")
    notifier.reset()

    rebuilt = sm.Shipper(sh.store, sh.sends, sh.state)
    for conversation in ("c1", "c2", "c3"):
        rebuilt._on_paid(conversation, "cid-" + conversation, raw_of(conversation))
    assert [to for _, _, to, _ in sh.sends.calls] == ["c1", "c2", "c3"]
    refused = fails(sh)
    assert len(refused) == 2 and all("为避免重复发货已暂停" in t for t in refused), refused
    assert [op for op, _ in sh.notices()].count("ship_ok") == 1
    assert [p.name for p in path.parent.iterdir() if ".corrupt-" in p.name]
    json.loads(path.read_text(encoding="utf-8"))           # what was read is back, readable


# ------------------------------------------- no file lock across a host call --

class LockProbingStore(ConfigStore):
    """The store stand-in that notes each call made while someone holds the
    delivery record's file lock (a lock of this process's own counts too:
    flock belongs to the open file)."""

    def __init__(self, doc, lock_file):
        super().__init__(doc)
        self.lock_file = lock_file
        self.under_lock = []

    def _check(self, op, arg=None):
        if self.lock_file.exists():
            with open(self.lock_file, "a+") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(f, fcntl.LOCK_UN)
                except BlockingIOError:
                    self.under_lock.append((op, arg))
        super()._check(op, arg)


def test_the_record_lock_is_never_held_across_a_host_call(shop, tmp_path):
    sh = shop()
    cardpool.add(ITEM, "K-1\nK-2")
    store = LockProbingStore(config({"platform_confirm": True}), record_file(tmp_path).with_suffix(".lock"))
    s = sm.Shipper(store, sh.sends, sh.state)
    sh.order("3300000001")
    for conversation in ("c1", "c2"):
        s._on_paid(conversation, "cid-" + conversation, raw_of(conversation))
    assert sh.sends.texts()[0] == "您的卡密：K-1"
    assert store.under_lock == []


# --------------------------------------------- two shippers of one account --

def test_a_second_shipper_sends_nothing_while_the_first_delivers(shop):
    """A rebuilt slot beside the old one: the old shipper is sending its paid
    reply when the same reminder reaches the new one."""
    sh = shop(config({"paid_reply_text": "收到付款，马上发货"}))
    cardpool.add(ITEM, "K-1\nK-2")
    at_reply, go_on = threading.Event(), threading.Event()
    first = []

    def first_send(cid, to, text):
        first.append(text)
        if text == "收到付款，马上发货":
            at_reply.set()
            assert go_on.wait(30)
    old = sm.Shipper(sh.store, first_send, sh.state)
    worker = threading.Thread(target=old._on_paid, args=(BUYER, CID, push()))
    worker.start()
    try:
        assert at_reply.wait(30)
        sh.pay()                                    # the new shipper, meanwhile
    finally:
        go_on.set()
        worker.join(30)
    assert first == ["收到付款，马上发货", "您的卡密：K-1"]
    assert sh.sends.texts() == [] and cardpool.stats(ITEM)["left"] == 1
    (refused,) = fails(sh)
    assert "正由本程序里另一个发货流程处理" in refused and "中断" not in refused


def test_a_delivery_ended_by_a_failed_send_is_not_one_under_way(shop):
    """The send failed (the seller was told): the same reminder reaching a
    rebuilt shipper names the key drawn, not a delivery still running."""
    sh = shop()
    cardpool.add(ITEM, "K-1-AAAA-BBBB\nK-2-CCCC-DDDD")
    sh.sends.fail_at = {1}
    sh.pay()
    sm.Shipper(sh.store, sh.sends, sh.state)._on_paid(BUYER, CID, push())
    first, again = fails(sh)
    assert first.startswith(f"向买家 {BUYER} 发送发货内容失败")
    assert cardpool.mask_key("K-1-AAAA-BBBB") in again and "正由" not in again


def test_a_payment_left_to_the_seller_is_not_delivered_by_a_rebuilt_shipper(shop):
    """The stock was empty after the paid reply went out: the seller is told
    to deliver by hand. The same reminder reaching a rebuilt shipper after a
    restock sends the buyer nothing more - neither a second paid reply nor
    goods the seller may be sending already - and says why."""
    sh = shop(config({"paid_reply_text": "收到付款，马上发货"}))
    sh.pay()
    (short,) = fails(sh)
    assert "请尽快补货后人工补发" in short
    assert sh.sends.texts() == ["收到付款，马上发货"]
    cardpool.add(ITEM, "K-1")
    sm.Shipper(sh.store, sh.sends, sh.state)._on_paid(BUYER, CID, push())
    assert sh.sends.texts() == ["收到付款，马上发货"] and cardpool.stats(ITEM)["left"] == 1
    _, again = fails(sh)
    assert "已提醒你人工处理" in again


# ------------------------------------------------------ stale temporary files --

def test_copies_of_saves_cut_short_go_at_the_first_hold(shop, tmp_path):
    """Copies named for a process that is gone (or for this pid before this
    process began) are removed at the first hold of the stock and of the
    record; a live writer's copy and other files stay."""
    sh = shop()
    cards, records = tmp_path / "data" / "cards", tmp_path / "data" / "ship_record"
    cards.mkdir(parents=True)
    records.mkdir(parents=True)
    gone = subprocess.Popen(["true"])
    gone.wait()
    live = subprocess.Popen(["sleep", "120"])
    me = os.getpid()
    try:
        files = {
            cards / f"{ITEM}.json.{gone.pid}-1.tmp": False,
            cards / f"{ITEM}.json.{me}-900007.tmp": False,       # written before this process began
            cards / f"{ITEM}.json.{me}-900008.tmp": True,        # this process's own, being written
            cards / f"{ITEM}.json.{live.pid}-1.tmp": True,  # another live writer's
            cards / "notes.tmp": True,
            records / f"acc1.json.{gone.pid}-3.tmp": False,
            records / f"acc1.json.{me}-900009.tmp": True,
        }
        for path in files:
            path.write_text("K-SECRET")
        os.utime(cards / f"{ITEM}.json.{me}-900007.tmp", (978307200, 978307200))
        cardpool.stats(ITEM)                       # the stock's first hold here
        sh.pay(raw_of(BUYER))                      # the record's
        assert {p.name: p.exists() for p in files} == {p.name: kept for p, kept in files.items()}
    finally:
        live.kill()
        live.wait()


# ------------------------------------------- own interpreter: waits and kills --

if IN_CHILD:
    from app import live_link as ll
    from fakes import neighbours
    from fakes import sold_orders as so
    from fakes.core_log import CoreLog
    from fakes.im_server import chat_message, trade_reminder
    from fakes.waits import wait_until

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]

    @pytest.fixture(autouse=True)
    def _working_directory_of_its_own(tmp_path):
        os.chdir(tmp_path)


def live_config(**ship):
    return {"features": {"auto_reply": False},
            "ship": {"identify_retry_seconds": 0, "platform_confirm": False, "rules": [card_rule()], **ship}}


class LiveShop:
    """This process's live client and shipper for the account, on the same
    base directory as the shop processes: the account's next start."""

    def __init__(self, cfg):
        self.lister, _ = neighbours.install()
        self.store, self.state = ConfigStore(cfg), RuntimeState()
        self.state.user_nick = LABEL
        self.state._account_id = "acc1"
        self.client = ll.DivuziDidova(self.store, self.state, shop_process.COOKIE)
        self.client.ai.enabled = False
        self.lister.pairs["acc1"] = (self.client.apis, LABEL)
        self.shipper = shop_process.wire_shipper(self.client, self.store, self.state)
        self.client.ensure_started()

    def stop(self):
        self.client.stop()
        wait_until(lambda: self.client._thread is None or not self.client._thread.is_alive(), 10, "the loop to end")


@pytest.fixture
def account(im_market, tmp_path):
    """(gateway fake, IM fake, shop processes, next start): shop processes of
    the account on this test's base directory, and its next start in this
    process."""
    market, im = im_market
    paths.set_base_dir(tmp_path)
    notifier.reset()
    started = []

    def child(cfg, mode="live", **spec):
        return shop_process.start({"base": str(tmp_path), "config": cfg, "account": "acc1", "mode": mode, **spec},
                                  tmp_path / f"shop-{mode}.log")

    def next_start(cfg):
        started.append(LiveShop(cfg))
        return started[-1]
    yield market, im, child, next_start
    for shop_ in started:
        shop_.stop()
    neighbours.uninstall()
    paths.set_base_dir(None)


def connected(im, known=0):
    """The connection opened after `known` ones, once registered."""
    conn = im.wait_connections(known + 1, 30)[known]
    im.wait_lwp("/reg", 30, conn)
    return conn


def waiting_on_record(path):
    """The conversations with reminders on record that were not taken up."""
    try:
        entries = json.loads(path.read_text(encoding="utf-8"))["entries"]
    except (OSError, ValueError, KeyError):
        return set()
    return {c for c, e in entries.items() if e.get("arrivals")}


def fail_texts():
    return [args[1] for op, args, _ in notifier.calls if op == "ship_fail"]


@scale(20)
def case_reminders_cut_off_in_the_queue_are_reported_at_the_next_start(account):
    """Killed while one payment is being identified and another waits behind
    it: the next start of the account names both, without any push again."""
    _, im, child_shop, next_start = account
    cfg = live_config(identify_retry_seconds=600, identify_retry_interval=1.0)
    with child_shop(cfg) as child:
        child.wait_line("READY")
        im.push_messages(trade_reminder("买家已付款", "c7", message_id=1700000000007), trade_reminder("买家已付款", "c8"),
                         conn=connected(im))
        CoreLog(child.log_file).wait("WARNING", lambda t: t.startswith("[商品反查] 所有来源都没能确定商品（买家 c7"), 30)
        path = record_file(paths.get_base_dir())
        wait_until(lambda: waiting_on_record(path) >= {"c7", "c8"}, 30, "both arrivals on record")
        # The push's message id goes on record with its arrival, and only when it has one.
        entries = json.loads(path.read_text(encoding="utf-8"))["entries"]
        assert [a.get("message_id") for a in entries["c7"]["arrivals"]] == ["1700000000007"]
        assert [a.get("message_id") for a in entries["c8"]["arrivals"]] == [None]
        child.kill()
    next_start(cfg)
    notifier.wait_for("ship_fail", 2, 30)
    texts = fail_texts()
    for conversation in ("c7", "c8"):
        (text,) = [t for t in texts if t.startswith(f"买家 {conversation} ")]
        assert "程序就中断了" in text and "没有向买家发出任何发货内容" in text


@scale(20)
def case_a_delivery_under_way_elsewhere_is_no_interruption_until_its_process_is_gone(account):
    """A second process of the account is sending the key when the reminder
    reaches this one: nothing goes out here and nothing is called cut off;
    once that process is killed, this account's next start names the key."""
    _, im, child_shop, next_start = account
    cardpool.add(ITEM, "K-1-AAAA-BBBB\nK-2-CCCC-DDDD")
    cfg = live_config()
    with child_shop(cfg, mode="stuck-send", stuck_on="您的卡密", pay=[BUYER, CID, push()]) as child:
        child.wait_line("SENDING 您的卡密：K-1-AAAA-BBBB")
        here = []
        state = RuntimeState()
        state._account_id = "acc1"
        sm.Shipper(ConfigStore(cfg), lambda cid, to, text: here.append(text), state)._on_paid(BUYER, CID, push())
        assert here == []
        (busy,) = fail_texts()
        assert f"另一个发货进程（进程号 {child.pid}）" in busy and "中断" not in busy
        child.kill()
    notifier.reset()
    next_start(cfg)
    (text,) = notifier.wait_for("ship_fail", 1, 30)[0][1:]
    assert text.startswith(f"买家 {BUYER} 的发货") and "中断" in text
    assert cardpool.mask_key("K-1-AAAA-BBBB") in text and "K-1-AAAA-BBBB" not in text
    # The key may have reached the buyer just before the kill: then only the
    # confirmation is missing, and the notice asks for it.
    assert "手动点一次「去发货」" in text
    assert cardpool.stats(ITEM)["left"] == 1


@scale(20)
@pytest.mark.parametrize("end", ["killed", "exited"])
def case_a_confirmation_cut_off_is_resumed_at_the_next_start(account, end):
    """The goods went out and the order was not listed yet: the process ends
    while the confirmation waits for it (an exit names it in a warning). The
    next start confirms the order once it is listed."""
    market, im, child_shop, next_start = account
    book = so.install(market, so.SoldOrderBook())
    cardpool.add(ITEM, "K-1\nK-2")
    order = book.add("O-9", ITEM, buyer_id="2201", total_price="10.00", listed_after=10 ** 6)
    cfg = live_config(platform_confirm=True)
    with child_shop(cfg) as child:
        child.wait_line("READY")
        im.push_messages(chat_message("2201", "在吗", cid="c9"), trade_reminder("买家已付款", "c9", itemId=ITEM),
                         conn=connected(im))
        logs = CoreLog(child.log_file)
        logs.wait("INFO", lambda t: t.startswith("[平台发货] 订单尚未同步到「我卖出的」，已安排后台延迟重试"), 30)
        if end == "exited":
            assert child.exit() == 0
            assert any(t.startswith("[平台发货] 程序退出，买家 c9 的平台发货确认没能完成") for t in logs.at("WARNING"))
    assert book.consigns == []
    order.listed_after = 0
    next_start(cfg)
    wait_until(lambda: book.status("O-9") == so.SHIPPED, 30, "the resumed confirmation")
    assert book.consign_count("O-9") == 1 and fail_texts() == []


@scale(20)
@pytest.mark.parametrize("busy", ["a while", "throughout"])
def case_a_busy_record_defers_the_confirmation(market, tmp_path, busy):
    """The record's lock is held elsewhere from the moment the key goes out:
    the confirmation of an unknown buyer's order cannot check the record, so
    it waits for the retry instead of ending in an error line; a record busy
    to the end is named in the last notice."""
    sh = Shop(market, tmp_path, config({"platform_confirm": True}))
    cardpool.add(ITEM, "K-1\nK-2")
    sh.order("3300000001")
    held = []

    def send(cid, to, text):
        sh.sends(cid, to, text)
        handle = open(record_file(tmp_path).with_suffix(".lock"), "a+")
        fcntl.flock(handle, fcntl.LOCK_EX)              # another process's hold, as this one sees it
        held.append(handle)
    sh.s = sm.Shipper(sh.store, send, sh.state)
    try:
        sh.s._on_paid(BUYER, CID, push())
        assert f"自动发货完成: 商品规则[{ITEM}] [card] -> 用户 {BUYER}，卡密剩余 1 条，平台发货：订单同步中（后台自动重试）" in sh.logs.at(
            "SUCCESS")
        if busy == "a while":
            held.pop().close()
            wait_until(lambda: sh.book.status("3300000001") == so.SHIPPED, 60, "the retry's confirmation")
            assert fail_texts() == []
        else:
            notifier.wait_for("ship_fail", 1, 90)
            (text,) = fail_texts()
            assert "发货记录一直读不出来" in text and sh.book.consigns == []
    finally:
        for handle in held:
            handle.close()
        neighbours.uninstall()


test_record_roads = run_cases(globals(), default_scale=20)
