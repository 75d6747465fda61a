"""A seeded soak of one shop: one account on the loopback marketplace (the
fake gateway with its sold-order book, the fake IM gateway, the seller's
delivery service), a live client with its shipper wired as the account
manager wires it, and many buyers and items at once.

Each run (one seed) mixes what a real shop meets: buyers who chat about the
item first and buyers who pay at once (their id and item unknown to the
client; the item only in the reminder or the conversation list, whose own
entry may carry none), payment reminders pushed twice, sold-order lists that
lag behind a payment or a confirmation and lists that fail, a card stock that
runs out and is restocked, the seller's service failing or redirecting, and
the shipper rebuilt mid-run on the same base directory.

After the run, against what the fakes recorded (the IM gateway's send
frames, the sold-order book, the notices):
  1. every delivery reached a buyer who paid for that item;
  2. no buyer received goods twice;
  3. no order was confirmed for a payment it does not belong to (its buyer
     got that item's goods);
  4. every success the seller was told of is true (a "ship_ok" means goods
     went out; "平台已发货" means that buyer's order is confirmed);
  5. every payment left undelivered, or delivered but left unconfirmed,
     produced a notice naming the buyer.
A failing run prints its seed and what broke; replay it with --first SEED
--seeds 1.

Run: PYTHONPATH=. $(tools/python) bench/soak_shop.py [--seeds 200] [--first 1] [--scale 100]
"""
import argparse
import atexit
import json
import os
import pathlib
import random
import shutil
import sys
import tempfile
import threading
import time

import shop_paths  # noqa: F401,E402  (sys.path first)

COOKIE = "unb=2200123; tracknick=soak; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
SHOP = "压测小店"
CARD, TEXT, API = "700000001", "700000002", "700000003"
ITEMS = (CARD, TEXT, API)
WAIT = 30.0     # real seconds any one wait may take before the run gives up


def wait_until(pred, what, timeout=WAIT):
    from fakes.waits import wait_until as wait
    wait(pred, timeout, what)


def goods_item(text):
    """The item whose goods a sent text is, or None for any other message."""
    for item in ITEMS:
        if f"K-{item}-" in text or f"TEXT-{item}" in text or f"API-{item}-" in text:
            return item
    return None


class Run:
    """One seed: fresh fakes, base directory, client and shipper."""

    def __init__(self, seed, buyers, scratch):
        from fakes import neighbours, sold_orders
        from fakes.delivery_service import DeliveryService
        from fakes.im_server import FakeImServer
        from fakes.market import FakeMarket
        import notifier
        import paths

        self.seed, self.rng = seed, random.Random(seed)
        self.scratch = scratch
        self.base = pathlib.Path(tempfile.mkdtemp(prefix=f"seed-{seed}-", dir=scratch))
        paths.set_base_dir(self.base)
        notifier.reset()
        self.market = FakeMarket().start()
        self.im = FakeImServer().start()
        self.im.serve_tokens(self.market)
        self.book = sold_orders.install(self.market, sold_orders.SoldOrderBook())
        self.service = DeliveryService().start()
        os.environ.update(self.im.client_env(self.market.client_env()))
        lister, _ = neighbours.install()
        assert lister is not None
        self.lister = lister
        self.lister.items = [{"item_id": i, "status": "ON_SALE", "account_id": "", "title": i} for i in ITEMS]
        self.n_buyers = buyers
        self.prefix = f"9{seed % 100000:05d}"
        self.keys_made = 0
        self.api_made = 0
        self.sessions = []       # what the conversation list shows
        self.paid = {}           # conversation -> item the buyer paid for
        self.orders = {}         # conversation -> order id
        self._lock = threading.Lock()
        self.sends = []          # (conversation, text)
        self.im.on_frame = self._note

    # -- the account
    def config(self):
        return {
            "features": {"auto_reply": False},
            "ship": {"rules": [{"item_id": CARD, "deliver_type": "card"},
                               {"item_id": TEXT, "deliver_type": "text", "content": "TEXT-{商品ID} 感谢购买"},
                               {"item_id": API, "deliver_type": "api", "content": self.service.url("/goods")}],
                     "identify_retry_seconds": 1, "identify_retry_interval": 0.2,
                     "allow_guess_single_onsale": self.rng.random() < 0.5},
        }

    def start(self):
        from app import live_link as ll
        from config_store import ConfigStore
        from state import RuntimeState
        from fakes.market import success

        self.store, self.state = ConfigStore(self.config()), RuntimeState()
        self.state.user_nick = SHOP
        self.client = ll.DivuziDidova(self.store, self.state, COOKIE)
        self.client.account_name = SHOP
        setattr(self.client.ai, "enabled", False)  # the host stand-in's own switch
        self.lister.pairs[""] = (self.client.apis, SHOP)
        self.market.route("mtop.taobao.idlemessage.pc.session.sync",
                          lambda rec: success({"sessions": list(self.sessions)}))
        self.service_answers()
        self.restock(self.rng.randint(0, 3))
        self.rebuild_shipper()
        self.client.ensure_started()
        wait_until(lambda: self.im.connections, "the connection")
        self.im.wait_lwp("/reg", WAIT, self.im.connections[0])
        wait_until(lambda: self.state.connected, "the connected state")

    def rebuild_shipper(self):
        """A new shipper for the account, as a rebuilt slot gets one."""
        from app import shipper as sm
        shipper = sm.Shipper(self.store, self.client.send_text, self.state)
        shipper.safety = self.client.safety
        shipper.send_image_fn = self.client.send_image
        shipper.attach_user_item_provider(self.client.get_user_item)
        shipper.attach_buyer_provider(self.client.buyer_id_of)
        self.client.shipper = shipper

    def restock(self, n):
        from app import cardpool
        keys = []
        for _ in range(n):
            self.keys_made += 1
            keys.append(f"K-{CARD}-{self.keys_made:04d}-SOAK")
        if keys:
            cardpool.add(CARD, "\n".join(keys))

    def service_answers(self):
        """The seller's service: goods for the item asked, a failure, or a redirect."""
        from fakes import delivery_service as ds
        replies = []
        for _ in range(self.n_buyers):
            roll = self.rng.random()
            if roll < 0.15:
                replies.append(ds.text("busy", status=500))
            elif roll < 0.3:
                replies.append(ds.Reply(status=302, body="<html>login</html>".encode(),
                                        content_type="text/html", headers=[("Location", "/login")]))
            else:
                self.api_made += 1
                replies.append(ds.json_reply({"content": f"API-{API}-{self.api_made:04d}"}))
        self.service.script(*replies)

    # -- what the IM gateway saw
    def _note(self, _conn, frame):
        from fakes.im_sent import SEND_LWP, decode
        doc = frame.json
        if isinstance(doc, dict) and doc.get("lwp") == SEND_LWP:
            message = decode(frame)
            with self._lock:
                self.sends.append((message.cid.split("@")[0], message.text or ""))

    # -- buyers
    def conversation(self, k):
        return f"{self.prefix}{k:03d}"

    def buyer_id(self, k):
        return f"u{self.prefix}{k:03d}"

    def chat(self, k, item):
        from fakes.im_server import chat_message
        conv = self.conversation(k)
        self.im.push_messages(chat_message(self.buyer_id(k), "[宝贝卡片]", cid=conv,
                                           extJson=json.dumps({"itemId": item, "title": item})))

    def pay(self, k, item, chatted):
        from fakes import sold_orders as so
        from fakes.im_server import trade_reminder
        from fakes.market import ret
        conv = self.conversation(k)
        self.paid[conv] = item
        order = f"O{self.prefix}{k:03d}"
        self.orders[conv] = order
        now = self.core_now()
        self.book.add(order, item, self.buyer_id(k), pay_time=so.pay_time_text(now), total_price="9.90",
                      listed_after=self.book.list_calls + self.rng.choice((0, 0, 1, 2, 4)),
                      status_lag=self.rng.choice((0, 0, 1, 3)))
        extra = {}
        if not chatted:
            where = self.rng.random()
            if where < 0.4:
                extra["itemId"] = item                                   # in the reminder itself
            elif where < 0.8:
                self.sessions.append(self.session(conv, self.buyer_id(k), item))
            else:
                self.sessions.append(self.session(conv, self.buyer_id(k), None))  # listed without an item
        if self.rng.random() < 0.3:
            self.market.script(so.ORDER_LIST_API,
                               *[ret("FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙") for _ in range(self.rng.randint(1, 2))])
        pushes = [trade_reminder("买家已付款", conv, **extra)]
        if self.rng.random() < 0.4:
            pushes.append(trade_reminder("等待卖家发货", conv, **extra))
        self.im.push_messages(*pushes)

    @staticmethod
    def session(conv, user_id, item):
        raw = {"session": {"sessionId": conv, "sessionType": 1, "userInfo": {"nick": "n", "userId": user_id}},
               "message": {"summary": {"unread": 0, "summary": "你好", "ts": int(time.time() * 1000)}}}
        if item:
            raw["session"]["extJson"] = json.dumps({"itemId": item})
        return raw

    def core_now(self):
        """The core's wall clock (it runs at the soak's speed)."""
        s = self.client.shipper
        assert s is not None
        s._dedupe("__probe__", "now")  # pyright: ignore[reportAttributeAccessIssue]  (the shipper's own stamp clock)
        stamps = s._handled  # pyright: ignore[reportAttributeAccessIssue]
        now = stamps.pop(("__probe__", "now"))
        s._handled = stamps  # pyright: ignore[reportAttributeAccessIssue]
        return now

    # -- the run
    def play(self):
        self.start()
        rebuild_at = self.rng.randint(1, self.n_buyers)
        for k in range(1, self.n_buyers + 1):
            item = self.rng.choice(ITEMS)
            chatted = self.rng.random() < 0.5
            if chatted:
                self.chat(k, item)
            if self.rng.random() < 0.3:
                self.restock(self.rng.randint(1, 2))
            if k == rebuild_at:
                self.rebuild_shipper()
            self.pay(k, item, chatted)
            time.sleep(self.rng.choice((0.0, 0.01, 0.05)))
        self.settle()

    @staticmethod
    def retries_running():
        """The core's deferred confirmation threads alive in this process."""
        count = 0
        for comm in pathlib.Path("/proc/self/task").glob("*/comm"):
            try:
                count += comm.read_text().strip() == "ship-retry"
            except OSError:
                pass
        return count

    def settle(self):
        """Until nothing more happens: handlings and retry threads over."""
        import notifier
        last, quiet_since, deadline = None, time.monotonic(), time.monotonic() + 4 * WAIT
        while time.monotonic() < deadline:
            with self._lock:
                now = (len(self.sends), len(notifier.calls), len(self.book.consigns),
                       len(self.market.gateway_requests()), len(self.service.requests()), self.retries_running())
            if now != last or now[-1]:
                last, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since > 2.0:
                return
            time.sleep(0.05)
        raise RuntimeError("the shop never settled")

    def stop(self):
        import paths
        from fakes import neighbours
        try:
            client = getattr(self, "client", None)
            if client is not None:
                client.stop()
                wait_until(lambda: client._thread is None or not client._thread.is_alive(), "the client's loop to end")
        finally:
            neighbours.uninstall()
            for fake in (self.service, self.im, self.market):
                fake.stop()
            # a write of this run's shipper still under way lands in the soak's
            # own folder, never in the working directory (the host's default)
            paths.set_base_dir(self.scratch)
            shutil.rmtree(self.base, ignore_errors=True)

    # -- the invariants
    def summary(self):
        import notifier
        from fakes import sold_orders as so
        with self._lock:
            goods = sum(1 for _, text in self.sends if goods_item(text))
        confirmed = sum(1 for order in self.orders.values() if self.book.status(order) == so.SHIPPED)
        fails = sum(1 for op, _, _ in notifier.calls if op == "ship_fail")
        return f"paid {len(self.paid)}, goods sent {goods}, orders confirmed {confirmed}, failure notices {fails}"

    def broken(self, log_lines):
        import notifier
        from fakes import sold_orders as so
        faults = []
        with self._lock:
            sends = list(self.sends)
        got = {}
        for conv, text in sends:
            item = goods_item(text)
            if item is None:
                continue
            got.setdefault(conv, []).append(item)
            if self.paid.get(conv) != item:
                faults.append(f"1: {conv} received goods of {item} but paid for {self.paid.get(conv)}")
        for conv, items in got.items():
            if len(items) > 1:
                faults.append(f"2: {conv} received goods {len(items)} times: {items}")
        for conv, order in self.orders.items():
            if self.book.status(order) == so.SHIPPED and self.paid[conv] not in got.get(conv, []):
                faults.append(f"3: order {order} of {conv} confirmed, but {conv} never got its goods")
        notices = [(op, args) for op, args, _ in notifier.calls]

        def named(conv):
            return any(conv in repr(args) for op, args in notices if op in ("ship_fail", "ship_hold", "ship_manual"))
        for op, args in notices:
            if op == "ship_ok" and self.paid.get(args[1]) not in got.get(args[1], []):
                faults.append(f"4: ship_ok for {args[1]}, who got no goods of {self.paid.get(args[1])}")
        for line in log_lines:
            if line.startswith("自动发货完成: ") and line.endswith("，平台已发货"):
                conv = line.split("-> 用户 ")[1].split("，")[0]
                if self.book.status(self.orders.get(conv, "")) != so.SHIPPED:
                    faults.append(f"4: told 平台已发货 for {conv}, but its order {self.orders.get(conv)} is not confirmed")
        for conv, item in self.paid.items():
            delivered = item in got.get(conv, [])
            if not delivered and not named(conv):
                faults.append(f"5: {conv} paid for {item}, got nothing, and no notice says so")
            if delivered and self.book.status(self.orders[conv]) != so.SHIPPED and not named(conv):
                faults.append(f"5: {conv} got its goods, its order {self.orders[conv]} is unconfirmed, no notice")
        return faults


def log_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n").split(" | ", 2)[-1] for line in f]
    except OSError:
        return []


def main(argv=None):
    ap = argparse.ArgumentParser(description=(__doc__ or "").split("\n")[0])
    ap.add_argument("--seeds", type=int, default=200)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--buyers", type=int, default=8)
    ap.add_argument("--scale", default="100")
    args = ap.parse_args(argv)
    log_dir = tempfile.mkdtemp(prefix="stallhand-soak-log-")
    # every run's base directory; removed after the modules' exit hook (registered
    # later, so run earlier) has stopped the threads that might still write there
    scratch = tempfile.mkdtemp(prefix="stallhand-soak-")
    atexit.register(shutil.rmtree, scratch, True)
    os.environ["STALLHAND_TIME_SCALE"] = args.scale
    os.environ["STALLHAND_LOG_FILE"] = os.path.join(log_dir, "core.log")
    os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
    failed = []
    started = time.monotonic()
    for seed in range(args.first, args.first + args.seeds):
        mark = len(log_lines(os.environ["STALLHAND_LOG_FILE"]))
        run = Run(seed, args.buyers, scratch)
        try:
            run.play()
            faults = run.broken(log_lines(os.environ["STALLHAND_LOG_FILE"])[mark:])
            summary = run.summary()
        except Exception as e:  # a run that cannot finish is a failure too
            faults, summary = [f"run error: {type(e).__name__}: {e}"], ""
        finally:
            run.stop()
        if faults:
            failed.append(seed)
            print(f"seed {seed}: FAILED", flush=True)
            for f in faults:
                print(f"  {f}", flush=True)
        else:
            print(f"seed {seed}: ok ({summary})", flush=True)
    held = args.seeds - len(failed)
    print(f"{held}/{args.seeds} seeds held the invariants in {time.monotonic() - started:.1f} s"
          + (f"; failing seeds: {failed}" if failed else ""), flush=True)
    shutil.rmtree(log_dir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
