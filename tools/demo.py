"""The demo shop: one seller account end to end, on this machine only.

The marketplace is played by the loopback fakes of the tests (tests/py/fakes:
the signed gateway with a sold-order book, the IM gateway over a real
WebSocket), the host by its stand-ins (tests/py/host). Everything else is the
real thing: the live client (app.live_link), the shipper (app.shipper), the
review scheduler (app.reviewer) and a card-key stock on disk (app.cardpool),
in a temporary base directory. The listing engine is the stand-in of the
tests (tests/py/fakes/neighbours.py); its review-queue stand-in is replaced
by the real reviewer.

What happens, each step printed as it happens (card keys masked):
  1. three card keys go into the item's stock; a reply rule and a card rule
     are configured;
  2. the live client and the shipper are built and wired as the account
     manager wires them, and the client connects to the fake IM gateway;
  3. a buyer asks about the item and gets the rule's reply;
  4. the buyer pays: the trade reminder names no item, the item the buyer
     asked about does;
  5. the buyer receives a key from the stock;
  6. the order is confirmed as shipped on the fake gateway;
  7. the buyer confirms receipt: the shipper queues a review of the order,
     the reviewer's scheduler starts and its first pass (5 s later) sends
     the review to the fake gateway.
Then a summary. Exit 0, or 1 naming the step that missed its limit. Nothing
is left behind: the fakes and the client stop, the folder goes.

Run after the build: `tools/run`, or `$(tools/python) tools/demo.py`.
"""
from __future__ import annotations

import json
import os
import pathlib
import shutil
import sys
import tempfile
import time
import traceback

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests" / "py"
APP_ROOT = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", ROOT)).resolve()
for p in (str(TESTS / "host"), str(TESTS), str(APP_ROOT)):   # as tests/py/conftest.py does
    if p not in sys.path:
        sys.path.insert(0, p)

SHOP = "演示小店"
SELLER = "2200123"
COOKIE = f"unb={SELLER}; tracknick=demo; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
BUYER, BUYER_NICK, CID = "3300777", "小王", "48112233"
ITEM, ITEM_NAME = "712345678", "视频会员月卡"
ORDER = "2900000000000001"
KEYS = ["VIP7-F3KQ-9ZPA-2M4X", "VIP7-H8WN-4RTB-6C1E", "VIP7-J2LD-7YVS-5G3U"]

CONFIG = {
    "features": {"auto_reply": True},
    "reply": {"cooldown_seconds": 0, "default_reply": "在的，亲",
              "rules": [{"keyword": "发货", "reply": "拍下付款后自动发卡密，几秒就到", "name": "发货"}]},
    "ship": {
        "rules": [{"item_id": ITEM, "enabled": True, "deliver_type": "card", "item_name": ITEM_NAME,
                   "content": "您购买的{商品名}卡密：{卡密}\n请在 24 小时内激活", "price": 19.9, "cost": 12}],
        # short waits: the demo's buyer has named the item before paying
        "identify_retry_seconds": 1, "identify_retry_interval": 0.2,
        "platform_confirm": True,
    },
    # live reviews, due at once: the scheduler's first pass sends it
    "review": {"enabled": True, "dry_run": False, "delay_seconds": 0},
}

# How long each step may take, in seconds, from the step's start (the clock
# runs at speed 1; the shipping waits are set short above).
# The review waits for the scheduler's first pass, 5 s after its start.
LIMITS = {"set-up": 20.0, "connect": 10.0, "reply": 5.0, "pay": 5.0, "delivery": 15.0, "confirmation": 10.0,
          "review": 15.0}


class StepMissed(Exception):
    def __init__(self, step: str, what: str):
        super().__init__(f"step '{step}' missed its limit of {LIMITS[step]:.0f} s: {what}")
        self.step = step


def say(text: str = "") -> None:
    print(text, flush=True)


class CoreLines:
    """The core's log file as it grows: `show` prints the lines written since
    the last call (debug lines left out), so the system's own account of each
    step appears beside the demo's."""

    def __init__(self, path: pathlib.Path):
        from fakes.core_log import CoreLog

        self.log = CoreLog(str(path))
        self.log.start = 0
        self.shown = 0

    def entries(self):
        return self.log.entries()

    def show(self):
        entries = self.entries()
        for level, text in entries[self.shown:]:
            if level != "DEBUG":
                say(f"      core {level.lower():<7} " + masked(text.splitlines()[0])[:150])
        self.shown = len(entries)


class Demo:
    def __init__(self):
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="stallhand-demo-"))
        self.log_file = self.base / "core.log"
        self.lines = CoreLines(self.log_file)
        self.times: dict[str, float] = {}
        self.stops = []          # what to stop, last first
        self.step, self.started = "", 0.0

    # -- waiting ----------------------------------------------------------
    def wait(self, what, probe):
        """Polls `probe` until it gives a true value, within what is left of
        the current step's limit, showing the core's lines meanwhile."""
        deadline = self.started + LIMITS[self.step]
        while True:
            value = probe()
            self.lines.show()
            if value:
                return value
            if time.monotonic() > deadline:
                raise StepMissed(self.step, what)
            time.sleep(0.01)

    def elapsed(self):
        return f"{(time.monotonic() - self.started) * 1000:.0f} ms"

    # -- set-up -----------------------------------------------------------
    def set_up(self):
        from fakes import sold_orders
        from fakes.im_server import FakeImServer
        from fakes.market import FakeMarket

        self.market = FakeMarket().start()
        self.stops.append(self.market.stop)
        self.im = FakeImServer().start()
        self.stops.append(self.im.stop)
        self.im.serve_tokens(self.market)
        self.book = sold_orders.install(self.market, sold_orders.SoldOrderBook())
        os.environ.update(self.im.client_env(self.market.client_env()))   # read when the client is built
        say(f"  fake gateway  {self.market.base()}  (with a sold-order book)")
        say(f"  fake IM       {self.im.url}")
        self.stock_and_rules()
        self.wire()

    def stock_and_rules(self):
        import paths
        from app import cardpool

        paths.set_base_dir(self.base)
        self.stops.append(lambda: paths.set_base_dir(None))
        added = cardpool.add(ITEM, "\n".join(KEYS))
        if not added.get("ok") or added.get("added") != len(KEYS):
            raise RuntimeError(f"the stock refused the keys: {added}")
        self.stock_before = cardpool.stats(ITEM, with_used=False)
        say(f"  card stock    data/cards/{ITEM}.json: {added['added']} keys imported "
            f"({', '.join(cardpool.mask_key(k) for k in KEYS)})")
        rule = CONFIG["reply"]["rules"][0]
        say(f"  reply rule    「{rule['keyword']}」 -> {rule['reply']}")
        say(f"  card rule     item {ITEM} ({ITEM_NAME}): one key per order, then confirm on the platform")

    def wire(self):
        from app import live_link as ll
        from app import reviewer as rv
        from app import shipper as sm
        from config_store import ConfigStore
        from event_store import EventStore
        from fakes import neighbours
        from state import RuntimeState

        # the lister stand-in; the shipper finds the real reviewer module
        self.lister, _stand_in = neighbours.install()
        sys.modules[neighbours.REVIEWER_MODULE] = rv
        self.stops.append(neighbours.uninstall)
        self.lister.items = [{"item_id": ITEM, "status": "ON_SALE", "account_id": "", "title": ITEM_NAME}]

        store, self.state = ConfigStore(json.loads(json.dumps(CONFIG))), RuntimeState()
        self.state.user_nick = SHOP
        self.client = ll.DivuziDidova(store, self.state, COOKIE)
        self.client.account_name = SHOP
        self.client.ai.enabled = False
        self.stops.append(self.stop_client)

        # as the account manager completes a new shipper: safety, image sender,
        # the two providers, and only then the client's shipper
        shipper = sm.Shipper(store, self.client.send_text, self.state)
        shipper.safety = self.client.safety
        shipper.send_image_fn = self.client.send_image
        shipper.attach_user_item_provider(self.client.get_user_item)
        shipper.attach_buyer_provider(self.client.buyer_id_of)
        self.client.shipper = shipper
        self.lister.pairs[""] = (self.client.apis, SHOP)   # what the lister's _apis_for answers

        # the host's one reviewer, over the same configuration, rating with
        # the account's client; started once the review is queued
        self.reviewer = rv.init_reviewer(store, state=self.state, store=EventStore())
        self.reviewer.attach_apis(self.client.apis)
        self.stops.append(self.reviewer.stop)
        say(f"  live client, shipper and reviewer of 「{SHOP}」 wired")
        self.lines.show()

    def stop_client(self):
        self.client.stop()
        deadline = time.monotonic() + 10
        while self.client._thread is not None and self.client._thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)

    # -- the story --------------------------------------------------------
    def connect(self):
        self.client.ensure_started()
        conn, = self.wait("the client's connection", lambda: list(self.im.connections)[:1])
        self.wait("the registration", lambda: self.im.frames(conn, lwp="/reg"))
        self.wait("the connected state", lambda: self.state.connected)
        say(f"  connected ({self.elapsed()})")

    def buyer_asks(self):
        from fakes.im_sent import sent_messages
        from fakes.im_server import chat_message

        text = "请问怎么发货？"
        ext = json.dumps({"itemId": ITEM, "title": ITEM_NAME}, ensure_ascii=False)
        say(f"  {BUYER_NICK} (buyer {BUYER}) asks about item {ITEM}: {text}")
        self.im.push_messages(chat_message(BUYER, text, cid=CID, nickname=BUYER_NICK, extJson=ext))
        sent = self.wait("the reply rule's answer", lambda: sent_messages(self.im))
        say(f"  the shop answers ({self.elapsed()}): {sent[0].text}")
        self.answered = len(sent)

    def buyer_pays(self):
        from fakes.im_server import trade_reminder

        self.order = self.book.add(ORDER, ITEM, BUYER, buyer_nick=BUYER_NICK, total_price="19.90")
        self.im.push_messages(trade_reminder("买家已付款", CID))
        say(f"  {BUYER_NICK} pays order {ORDER}, 19.90 (the reminder names no item)")

    def key_arrives(self):
        from fakes.im_sent import sent_messages

        def delivered():
            return next((m for m in sent_messages(self.im)[self.answered:]
                         if m.text and any(k in m.text for k in KEYS)), None)

        m = self.wait("a chat message carrying a card key", delivered)
        say(f"  {BUYER_NICK} receives ({self.elapsed()}): " + masked(m.text).replace("\n", " / "))

    def confirmed(self):
        from fakes.sold_orders import SHIPPED

        import notifier

        self.wait(f"order {ORDER} confirmed on the gateway", lambda: self.book.status(ORDER) == SHIPPED)
        say(f"  order {ORDER} confirmed as shipped ({self.elapsed()}): now {self.book.status(ORDER)}")
        self.wait("the sale recorded and the seller told", lambda: self.state.ships_sent and notifier.of("ship_ok"))

    def buyer_confirms(self):
        from app import market_apis as ma
        from fakes.im_server import trade_reminder
        from fakes.market import data_of

        import notifier

        self.order.status = "交易成功"   # the marketplace's side of the receipt
        self.im.push_messages(trade_reminder("交易成功", CID, orderId=ORDER))
        say(f"  {BUYER_NICK} confirms receipt of order {ORDER} (the reminder names the order)")
        entry = self.wait("the review queued", lambda: self.reviewer._pending.get(ORDER))
        say(f"  queued ({self.elapsed()}): order {entry['order_id']}, item {entry['item_id'] or '-'}, "
            f"buyer {entry['buyer_id']}, due in {max(entry['due_ts'] - time.time(), 0):.0f} s")
        self.reviewer.start()
        say("  the reviewer's scheduler starts; its first pass comes 5 s later")
        rec = self.wait("the review on the gateway", lambda: self.market.gateway_requests(ma.RATE_API)[:1])[0]
        sent = data_of(rec)
        say(f"  review sent ({self.elapsed()}): order {sent.get('orderId')}, {sent.get('rateStar')} stars, "
            f"「{sent.get('rateContent')}」")
        self.wait("the review closed and the seller told",
                  lambda: ORDER in self.reviewer._done and notifier.of("notify"))

    STEPS = [("set-up", "Setting up", set_up), ("connect", "Connecting", connect),
             ("reply", "A buyer asks", buyer_asks), ("pay", "The buyer pays", buyer_pays),
             ("delivery", "Delivery", key_arrives), ("confirmation", "Confirmation", confirmed),
             ("review", "The buyer confirms receipt", buyer_confirms)]

    def run(self) -> int:
        failed = None
        for step, title, fn in self.STEPS:
            say(title)
            self.step, self.started = step, time.monotonic()
            try:
                fn(self)
            except StepMissed as e:
                failed = str(e)
            except Exception as e:  # a step that breaks is named like one that is late
                traceback.print_exc()
                failed = f"step '{step}' failed: {type(e).__name__}: {e}"
            self.times[step] = time.monotonic() - self.started
            self.lines.show()
            if failed:
                say(f"  ✗ {failed}")
                break
        self.summary()
        say(f"FAILED: {failed}" if failed else "OK")
        return 1 if failed else 0

    # -- the summary ------------------------------------------------------
    def summary(self):
        import notifier

        say()
        say("Summary")
        say("  times    " + ", ".join(f"{k} {v * 1000:.0f} ms" for k, v in self.times.items()))
        if hasattr(self, "stock_before"):
            from app import cardpool
            before, after = self.stock_before, cardpool.stats(ITEM, with_used=False)
            say(f"  stock    before: {before['left']} left, {before['used']} sent; "
                f"after: {after['left']} left, {after['used']} sent")
        if hasattr(self, "state"):
            for o in self.state.orders:
                say(f"  recorded buyer {o['user_id']}, item {o['item_id']}, {o['desc']}, price {o['price']}, "
                    f"cost {o['cost']}, units {o['units']}, held {o['held']}")
            say(f"  counters ships_sent {self.state.ships_sent}, held_ships {self.state.held_ships}, "
                f"replies_sent {self.state.replies_sent}")
        if hasattr(self, "book"):
            for o in self.book.orders:
                say(f"  gateway  order {o.order_id} (item {o.item_id}, buyer {o.buyer_id}): {o.status}, "
                    f"{self.book.consign_count(o.order_id)} confirmation request(s)")
        if hasattr(self, "reviewer"):
            from app import market_apis as ma
            from fakes.market import data_of

            status = self.reviewer.status()
            rates = [data_of(rec) for rec in self.market.gateway_requests(ma.RATE_API)]
            say(f"  reviews  queue {status['pending']} pending, {status['done']} done; "
                f"{len(rates)} rate request(s) on the gateway")
            for d in rates:
                say(f"           order {d.get('orderId')}, item {d.get('itemId') or '-'}, {d.get('rateStar')} stars, "
                    f"「{d.get('rateContent')}」")
        say(f"  notices  {len(notifier.calls) or 'none'}")
        for op, args, _ in list(notifier.calls):
            say(f"           {op}: " + masked(" | ".join(str(a) for a in args)).replace("\n", " / "))
        entries = self.lines.entries()
        counts = {}
        for level, _ in entries:
            counts[level.lower()] = counts.get(level.lower(), 0) + 1
        say(f"  core log {self.log_file} (goes with the folder): {len(entries)} lines"
            + "".join(f", {n} {lvl}" for lvl, n in sorted(counts.items())))

    def close(self):
        while self.stops:
            stop = self.stops.pop()
            try:
                stop()
            except Exception as e:  # keep stopping the rest
                say(f"  (while stopping: {e})")
        shutil.rmtree(self.base, ignore_errors=True)


def masked(text: str) -> str:
    from app import cardpool

    for k in KEYS:
        text = text.replace(k, cardpool.mask_key(k))
    return text


def main() -> int:
    demo = Demo()
    # The core reads its clock speed and its log file once, before the first
    # module is imported: speed 1, every line into the demo's folder.
    os.environ["STALLHAND_TIME_SCALE"] = "1"
    os.environ["STALLHAND_LOG_FILE"] = str(demo.log_file)
    os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
    say(f"Stallhand demo shop in {demo.base}")
    try:
        return demo.run()
    finally:
        demo.close()


if __name__ == "__main__":
    sys.exit(main())
