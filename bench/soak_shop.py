"""A seeded soak of one shop: one account on the loopback marketplace (the
fake gateway with its sold-order book, the fake IM gateway, the seller's
delivery service), its live client and shipper, started by the account manager, in a shop
process of its own (bench/soak_shop_process.py), and many buyers and items at
once.

Each run (one seed) mixes what a real shop meets: buyers who chat about the
item first and buyers who pay at once (their id and item unknown to the
client; the item only in the reminder or the conversation list, whose own
entry may carry none), payment reminders pushed twice, sold-order lists that
lag behind a payment or a confirmation and lists that fail, a card stock that
runs out and is restocked, the seller's service failing or redirecting. The
roads below come on and off by name (--roads):

%(roads)s

After the run the judge (bench/soak_judge.py) holds what the fakes recorded
(the IM gateway's send frames, the sold-order book, the notices of every shop
process, the card stocks' sale records) against what each payment should have
led to. A failing run prints its seed and what broke; replay it with --first
SEED --seeds 1 and the same --roads.

--self-check plants the two known-bad shippers in short scripted runs (a
configuration under which every delivery fails, a stock file edited so that
one key is sold twice) and fails unless the judge catches both.

Run: PYTHONPATH=. $(tools/python) bench/soak_shop.py [--seeds 200] [--first 1] [--roads default|all|a,b,-c]
"""
import argparse
import fcntl
import itertools
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import shop_paths  # noqa: F401,E402  (sys.path first)
import soak_judge as judge

if __name__ == "__main__":  # the roads and the self-check import this module by name: one copy of it
    sys.modules.setdefault("soak_shop", sys.modules[__name__])

COOKIE = "unb=2200123; tracknick=soak; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
SELLER = "2200123"
SHOP = "压测小店"
ACCOUNT = "5a0c0001"
CARD, TEXT, API, COMBO = "700000001", "700000002", "700000003", "700000004"
ITEMS = (CARD, TEXT, API)              # what the base mix sells
CARD_ITEMS = (CARD, COMBO)
UPLOAD_API = "mtop.soak.chat.upload"
PICTURE = "soak.png"
PAID_REPLY = "已收到您的付款，正在为您发货"
WAIT = 30.0        # real seconds any one wait may take before the run gives up
SHOP_PROCESS = pathlib.Path(__file__).resolve().parent / "soak_shop_process.py"

# name: (what the road drives, on by default: it holds on the shipper of today)
ROADS = {
    "rebuild": ("the shipper rebuilt mid-run in its process, as a rebuilt slot gets one", True),
    "returning": ("returning buyers with two or three conversations, each about another item", False),
    "repeat_soon": ("a second purchase in one conversation within 60 s of the first", True),
    "repeat_late": ("a second purchase in one conversation beyond 60 s (within the hour)", True),
    "no_buyer_rows": ("sold-order rows that carry no buyer", True),
    "restart": ("the shop process stopped and started again on the same base directory, "
                "the latest reminders pushed again", False),
    "kill": ("the shop process killed between the draw of a key and its sending, a new one started "
             "on the same base directory, the reminders pushed again", False),
    "hand_edit": ("the card stock file hand-edited mid-run, then restocked with the same batch", True),
    "second_shipper": ("a second shipper process on the same base directory, wired without the "
                       "account manager", False),
    "started_twice": ("the program started a second time on the same base directory while the shop runs "
                      "(it must run no account)", False),
    "record_edit": ("the delivery record hand-edited where it names a delivered conversation, the shop "
                    "restarted and the latest reminders pushed again", False),
    "store_hiccup": ("the host's configuration store fails one call mid-run (a read of a section, the "
                     "whole document or a switch)", False),
}
DEFAULT_ROADS = tuple(name for name, (_, on) in ROADS.items() if on)


def wait_until(pred, what, timeout=WAIT):
    from fakes.waits import wait_until as wait
    wait(pred, timeout, what)


def goods_item(text):
    """The item whose goods a sent text is, or None for any other message."""
    for item in ITEMS + (COMBO,):
        if f"K-{item}-" in text or f"TEXT-{item}" in text or f"API-{item}-" in text:
            return item
    return None


class Clock:
    """The core's clock as every process of the soak reads it (they share the
    scale and the origin)."""

    def __init__(self, scale, origin):
        self.scale, self.origin = scale, origin

    def now(self):
        return self.origin + (time.time() - self.origin) * self.scale


class ShopProcess:
    """One shop process (bench/soak_shop_process.py) and what it reports."""

    def __init__(self, run, name, mode):
        self.run, self.name, self.mode = run, name, mode
        spec = {"base": str(run.base), "account_id": ACCOUNT, "shop": SHOP, "cookie": COOKIE, "mode": mode,
                "config": run.config(), "items": run.local_items()}
        spec_file = run.work / f"{name}.json"
        spec_file.write_text(json.dumps(spec, ensure_ascii=False), encoding="utf-8")
        self.log_file = run.work / f"{name}.log"
        env = dict(os.environ)
        env.update(run.client_env)
        env.update({"STALLHAND_LOG_FILE": str(self.log_file), "STALLHAND_LOG_QUIET": "1"})
        self.stderr = open(run.work / f"{name}.err", "wb")
        # Its working directory is a folder of the run's own, never the
        # checkout: whatever the shop writes outside its base directory lands
        # there, and the judge hears of it.
        self.proc = subprocess.Popen([sys.executable, str(SHOP_PROCESS), str(spec_file)], cwd=str(run.cwd), env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                     encoding="utf-8")
        self.ready = threading.Event()
        self.running = None  # the accounts it says it runs, when it said
        self.rebuilt = threading.Event()
        self.reader = threading.Thread(target=self._read, name=f"soak-{name}", daemon=True)
        self.reader.start()

    def _read(self):
        assert self.proc.stdout is not None
        for line in self.proc.stdout:
            if not line.startswith("@soak "):
                continue
            event = json.loads(line[len("@soak "):])
            if event["ev"] == "ready":
                self.running = event.get("running")
                self.ready.set()
            elif event["ev"] == "rebuilt":
                self.rebuilt.set()
            elif event["ev"] == "stuck":
                self.run.notes.append(f"{self.name}: {event['what']}")
            elif event["ev"] == "notice":
                self.run.heard(self.name, event["op"], event["args"], event["t"])

    def alive(self):
        return self.proc.poll() is None

    def command(self, text):
        assert self.proc.stdin is not None
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def rebuild(self):
        """A new shipper for its client, as a rebuilt slot gets one."""
        self.rebuilt.clear()
        self.command("rebuild")
        wait_until(self.rebuilt.is_set, f"{self.name}'s shipper rebuilt")

    def hiccup(self, op, skip):
        """The shop's configuration store lets `skip` calls of `op` pass, then fails one."""
        self.command(f"hiccup {op} {skip}")

    def stop(self):
        """A clean stop: the client stopped, its loop ended, the process gone."""
        if self.alive():
            try:
                self.command("stop")
                assert self.proc.stdin is not None
                self.proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.run.notes.append(f"{self.name} did not exit {WAIT:.0f} s after its stop: killed")
                self.proc.kill()
                self.proc.wait(WAIT)
        self.reader.join(WAIT)
        self.stderr.close()

    def kill(self):
        """The process ends at once, whatever it was doing."""
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait(WAIT)
        self.reader.join(WAIT)
        self.stderr.close()

    def retries_running(self):
        """Its deferred confirmation threads alive now."""
        count = 0
        for comm in pathlib.Path(f"/proc/{self.proc.pid}/task").glob("*/comm"):
            try:
                count += comm.read_text().strip() == "ship-retry"
            except OSError:
                pass
        return count

    def log_lines(self):
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n").split(" | ", 2)[-1] for line in f]
        except OSError:
            return []


class Run:
    """One seed: fresh fakes, base directory and shop processes."""

    def __init__(self, seed, buyers, roads, clock, plant=None):
        from fakes import sold_orders, chat_upload
        from fakes.delivery_service import DeliveryService
        from fakes.im_server import FakeImServer
        from fakes.market import GATEWAY_HOST, FakeMarket, success
        import paths

        self.seed, self.rng, self.roads, self.clock, self.plant = seed, random.Random(seed), set(roads), clock, plant
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="stallhand-soak-"))
        self.base = self.work / "base"
        self.base.mkdir()
        self.cwd = self.work / "cwd"
        self.cwd.mkdir()
        paths.set_base_dir(self.base)
        (self.base / "data" / "images").mkdir(parents=True)
        from fakes.upload import tiny_png
        (self.base / "data" / "images" / PICTURE).write_bytes(tiny_png(4, 4))
        self.market = FakeMarket().start()
        self.im = FakeImServer().start()
        self.im.serve_tokens(self.market)
        self.book = sold_orders.install(self.market, sold_orders.SoldOrderBook())
        self.service = DeliveryService().start()
        self.client_env = self.im.client_env(self.market.client_env())
        self.n_buyers = buyers
        self.prefix = f"9{seed % 100000:05d}"
        self.allow_guess = self.rng.random() < 0.5
        self.keys_made = {item: 0 for item in CARD_ITEMS}
        self.api_replies = []      # goods or not, per request of the seller's service, in order
        self.sessions = []         # what the conversation list shows
        self.payments = []         # judge.Payment, in push order
        self.pushed = {}           # conversation -> the reminder values of its latest payment
        self.message_ids = itertools.count(1_700_000_000_000 + seed * 10_000)  # the service's 13-digit ids
        self.restocks = []
        self.unsure_stock = {}
        self.notes = []            # what the roads did, for the summary
        self.hiccup_open = 0       # payments still to come that a failed store call may meet
        self._lock = threading.Lock()
        self.sends = []            # (conversation, text)
        self.notices = []          # (process, op, args, core time)
        self.im.on_frame = self._note
        self.market.route("mtop.taobao.idlemessage.pc.session.sync",
                          lambda rec: success({"sessions": list(self.sessions)}))
        self.upload_held = threading.Event()
        self.upload_seen = threading.Event()
        self.upload_release = threading.Event()
        self.market.service(GATEWAY_HOST).route(chat_upload.upload_path(UPLOAD_API), self._upload)
        self.shops = []            # every ShopProcess started, in order
        self.primary = None
        self.second = None
        self.scheduled = []        # (real monotonic due time, what to call)

    # -- the account's configuration and local item list
    def config(self):
        rules = [{"item_id": CARD, "deliver_type": "card"},
                 {"item_id": TEXT, "deliver_type": "text", "content": "TEXT-{商品ID} 感谢购买"},
                 {"item_id": API, "deliver_type": "api", "content": self.service.url("/goods")},
                 {"item_id": COMBO, "deliver_type": "combo", "content": f"图片:{PICTURE}\n卡密:您的卡密：{{卡密}}"}]
        if self.plant == "nothing":
            for rule in rules:   # every rule names another item: nothing the buyers pay for has one
                rule["item_id"] = "8" + rule["item_id"][1:]
        ship = {"rules": rules, "identify_retry_seconds": 1, "identify_retry_interval": 0.2,
                "allow_guess_single_onsale": self.allow_guess}
        if self.roads & {"second_shipper", "restart", "kill"}:
            ship["paid_reply_text"] = PAID_REPLY
        return {"features": {"auto_reply": False}, "ship": ship, "advanced": {"image_upload_api": UPLOAD_API}}

    @staticmethod
    def local_items():
        return [{"item_id": i, "status": "ON_SALE", "account_id": "", "title": i} for i in ITEMS + (COMBO,)]

    # -- the marketplace's side
    def _upload(self, rec):
        from fakes import chat_upload
        from fakes.http_peer import Reply
        if self.upload_held.is_set():
            self.upload_seen.set()
            self.upload_release.wait(WAIT)
            return Reply(status=503, body=b"")
        parts = [p for p in chat_upload.parse_upload(rec) if p.name == "file"]
        if not parts:
            return Reply(json={"ret": ["FAIL_BIZ_NO_FILE::没有文件"], "data": {}})
        return Reply(json={"ret": ["SUCCESS::调用成功"], "data": {"url": chat_upload.link_for(parts[0].data)}})

    def service_answers(self):
        """The seller's service: goods for the item asked, a failure, or a redirect."""
        from fakes import delivery_service as ds
        replies, made = [], 0
        for _ in range(self.n_buyers * 2):
            roll = self.rng.random()
            if roll < 0.15:
                replies.append(ds.text("busy", status=500))
                self.api_replies.append(False)
            elif roll < 0.3:
                replies.append(ds.Reply(status=302, body="<html>login</html>".encode(),
                                        content_type="text/html", headers=[("Location", "/login")]))
                self.api_replies.append(False)
            else:
                made += 1
                replies.append(ds.json_reply({"content": f"API-{API}-{made:04d}"}))
                self.api_replies.append(True)
        self.service.script(*replies)

    def _note(self, _conn, frame):
        from fakes.im_sent import SEND_LWP, decode
        doc = frame.json
        if isinstance(doc, dict) and doc.get("lwp") == SEND_LWP:
            message = decode(frame)
            with self._lock:
                self.sends.append((message.cid.split("@")[0], message.text or ""))

    def heard(self, process, op, args, t):
        with self._lock:
            self.notices.append((process, op, args, t))

    def push(self, *values):
        """Every logged-in client of the seller gets the push, as on the marketplace."""
        conns = self.im.open_connections_of(SELLER)
        for conn in conns:
            self.im.push_messages(*values, conn=conn)

    # -- shop processes
    def start_shop(self, name, mode="hub"):
        before = set(id(c) for c in self.im.connections)
        shop = ShopProcess(self, name, mode)
        self.shops.append(shop)
        wait_until(lambda: shop.ready.is_set() or not shop.alive(), f"{name} to start")
        if not shop.ready.is_set():
            raise RuntimeError(f"{name} did not start: {(self.work / (name + '.err')).read_text()[-2000:]}")
        if mode == "twice":
            # A second program on the folder runs nothing: no account, no
            # connection of its own (a moment is enough for one to open).
            time.sleep(0.3)
            if shop.running or any(id(c) not in before for c in self.im.open_connections_of(SELLER)):
                raise RuntimeError(f"{name}, the program started twice, runs the account: {shop.running}")
            return shop
        wait_until(lambda: any(id(c) not in before and not c.closed for c in self.im.open_connections_of(SELLER)),
                   f"{name}'s connection")
        conn = next(c for c in self.im.open_connections_of(SELLER) if id(c) not in before)
        self.im.wait_lwp("/r/SyncStatus/ackDiff", WAIT, conn)
        return shop

    # -- the stock
    def restock(self, item, n, again=()):
        from app import cardpool
        keys = list(again)
        for _ in range(n):
            self.keys_made[item] += 1
            keys.append(f"K-{item}-{self.keys_made[item]:04d}-SOAK")
        if keys:
            before = self.clock.now()
            result = cardpool.add(item, "\n".join(keys))
            self.restocks.append(judge.Restock(item, before, self.clock.now(), int(result.get("added", 0))))

    def stock_file(self, item):
        return self.base / "data" / "cards" / f"{item}.json"

    def edit_stock(self, item, change):
        """A hand edit of the item's stock file, between two draws (the shops'
        own lock on the stocks is held meanwhile, as no person would, so that
        the edit never races a draw)."""
        lock = self.base / "data" / "cards.lock"
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            path = self.stock_file(item)
            text = path.read_text(encoding="utf-8") if path.exists() else ""
            path.write_text(change(text), encoding="utf-8")

    def edit_record(self, change):
        """A hand edit of the account's delivery record, under the shops' own
        lock on it (as no person would, so that the edit never races a
        write); False when there is no record yet or the edit finds nothing
        to change."""
        path = self.base / "data" / "ship_record" / f"{ACCOUNT}.json"
        if not path.exists():
            return False
        with open(path.with_suffix(".lock"), "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            text = path.read_text(encoding="utf-8")
            edited = change(text)
            if edited == text:
                return False
            path.write_text(edited, encoding="utf-8")
        return True

    # -- buyers
    def conversation(self, k):
        return f"{self.prefix}{k:03d}"

    def buyer_id(self, k):
        return f"u{k:03d}-{self.prefix}"

    def chat(self, conv, buyer, item):
        from fakes.im_server import chat_message
        self.push(chat_message(buyer, "[宝贝卡片]", cid=conv, extJson=json.dumps({"itemId": item, "title": item})))

    @staticmethod
    def session(conv, user_id, item):
        raw = {"session": {"sessionId": conv, "sessionType": 1, "userInfo": {"nick": "n", "userId": user_id}},
               "message": {"summary": {"unread": 0, "summary": "你好", "ts": int(time.time() * 1000)}}}
        if item:
            raw["session"]["extJson"] = json.dumps({"itemId": item})
        return raw

    def list_conversation(self, conv, buyer, item, first=False):
        entry = self.session(conv, buyer, item)
        with self._lock:
            if first:
                self.sessions.insert(0, entry)
            else:
                self.sessions.append(entry)

    def say(self, conv, buyer, text):
        """A buyer's chat message that names no item."""
        from fakes.im_server import chat_message
        self.push(chat_message(buyer, text, cid=conv))

    def name_in_list(self, payment):
        """The conversation list names the payment's item from now on (its
        entry replaced, or a new one); a payment that nothing named may now
        be served."""
        entry = self.session(payment.conv, payment.buyer, payment.item)
        with self._lock:
            at = next((i for i, s in enumerate(self.sessions) if s["session"]["sessionId"] == payment.conv), None)
            if at is None:
                self.sessions.insert(0 if self.rng.random() < 0.5 else len(self.sessions), entry)
            else:
                self.sessions[at] = entry
        if payment.expect == judge.NOTICE:
            payment.expect = judge.EITHER

    def pay(self, conv, buyer, item, road, chatted=False, where=None, order=None, expect=None, extra=None):
        """One payment: its order in the book, its reminders pushed. `where`
        the item shows when the buyer did not chat: "reminder", "list" (the
        conversation list names it), "unnamed" (listed without it); random
        when None. `extra`: the reminder's own fields, given (nothing is
        listed then)."""
        from fakes import sold_orders as so
        from fakes.im_server import trade_reminder
        from fakes.market import ret
        order = order or f"O{conv}"
        now = self.clock.now()
        row_buyer = "" if "no_buyer_rows" in self.roads and self.rng.random() < 0.3 else buyer
        self.book.add(order, item, row_buyer, pay_time=so.pay_time_text(now), total_price="9.90",
                      listed_after=self.book.list_calls + self.rng.choice((0, 0, 1, 2, 4)),
                      status_lag=self.rng.choice((0, 0, 1, 3)))
        if extra is not None:
            chatted = True
        extra = dict(extra or {})
        if not chatted:
            if where is None:
                roll = self.rng.random()
                where = "reminder" if roll < 0.4 else "list" if roll < 0.8 else "unnamed"
            if where == "reminder":
                extra["itemId"] = item
            elif where == "list":
                self.list_conversation(conv, buyer, item, first=self.rng.random() < 0.5)
            else:
                self.list_conversation(conv, buyer, None, first=self.rng.random() < 0.5)
        if expect is None:
            expect = judge.DELIVER if chatted or where in ("reminder", "list") else judge.NOTICE
        if self.hiccup_open > 0:
            self.hiccup_open -= 1
            if expect == judge.DELIVER:
                expect = judge.EITHER
        payment = judge.Payment(len(self.payments), conv, buyer, item, order, road, expect, now)
        self.payments.append(payment)
        if self.rng.random() < 0.3:
            self.market.script(so.ORDER_LIST_API,
                               *[ret("FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙") for _ in range(self.rng.randint(1, 2))])
        # Each push has its own message id; every shop process gets it under
        # that id, and a push again carries it again.
        pushes = [trade_reminder("买家已付款", conv, message_id=next(self.message_ids), **extra)]
        if self.rng.random() < 0.4:
            pushes.append(trade_reminder("等待卖家发货", conv, message_id=next(self.message_ids), **extra))
        self.pushed[conv] = (pushes, extra)
        self.push(*pushes)
        return payment

    def pay_again(self, first, road):
        """The buyer of `first` pays again in the same conversation, for the
        same item: a second order, its own reminders."""
        n = sum(1 for p in self.payments if p.conv == first.conv) + 1
        self.pay(first.conv, first.buyer, first.item, road, order=f"O{first.conv}{n}", expect=judge.EITHER,
                 extra=self.pushed[first.conv][1])

    def cut_off(self):
        """A shop process is about to end: whatever it has not delivered yet
        may be cut off, and then a notice (not the goods) is what it owes."""
        with self._lock:
            got = {(conv, goods_item(text)) for conv, text in self.sends}
        for p in self.payments:
            if p.expect == judge.DELIVER and (p.conv, p.item) not in got:
                p.expect = judge.EITHER

    def push_again(self, convs):
        """The marketplace pushes these conversations' latest reminders again."""
        for conv in convs:
            if conv in self.pushed:
                self.push(*self.pushed[conv][0])

    def buyer_pays(self, k):
        """A buyer of the base mix: chats first or pays at once, for one item."""
        item = self.rng.choice(ITEMS)
        conv, buyer = self.conversation(k), self.buyer_id(k)
        chatted = self.rng.random() < 0.5
        if chatted:
            self.chat(conv, buyer, item)
        return self.pay(conv, buyer, item, "base", chatted=chatted)

    # -- the run
    def start(self):
        self.service_answers()
        self.restock(CARD, self.rng.randint(0, 3))
        if "kill" in self.roads:
            self.restock(COMBO, 2)
        self.primary = self.start_shop("shop-1")

    def later(self, core_seconds, what, after_taken_up=None):
        """`what` runs this many clock seconds from now, or, given a
        conversation, from when a shop took up its payment (its start line
        in a shop's log): the shop's queue may hold a reminder a while. A
        payment that no shop takes up within 3 s (its shop ended) counts from
        then."""
        self.scheduled.append([None if after_taken_up else time.monotonic() + core_seconds / self.clock.scale,
                               after_taken_up, core_seconds, what, time.monotonic() + 3.0])

    def taken_up(self, conv):
        line = f"检测到买家付款: 用户 {conv}，"
        return any(line in text for shop in self.shops for text in shop.log_lines())

    def run_due(self, everything=False):
        """The scheduled steps whose time has come; all of them, waiting, when `everything`."""
        deadline = time.monotonic() + 4 * WAIT
        while self.scheduled:
            for entry in self.scheduled:
                if entry[0] is None and (time.monotonic() > entry[4] or self.taken_up(entry[1])):
                    entry[0] = time.monotonic() + entry[2] / self.clock.scale
            ready = sorted((e for e in self.scheduled if e[0] is not None), key=lambda e: e[0])
            if ready and ready[0][0] <= time.monotonic():
                self.scheduled.remove(ready[0])
                ready[0][3]()
                continue
            if not everything:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"scheduled steps never came due: {[e[1] for e in self.scheduled]}")
            time.sleep(0.01)

    def play(self):
        import soak_roads
        self.start()
        roads = soak_roads.plan(self)
        for k in range(1, self.n_buyers + 1):
            roads.before(k)
            if self.rng.random() < 0.3:
                self.restock(CARD, self.rng.randint(1, 2))
            payment = self.buyer_pays(k)
            roads.after(k, payment)
            self.run_due()
            time.sleep(self.rng.choice((0.0, 0.01, 0.05)))
        self.run_due(everything=True)
        roads.finish()
        self.settle()
        if roads.ended_in_flight:
            # A shop process ended while it may still have had work; what was
            # cut off is reported when the account next starts: one more
            # start on the same files, as the seller's next day would bring.
            assert self.primary is not None
            self.primary.stop()
            self.primary = self.start_shop("shop-last")
            self.settle()

    def counts(self):
        with self._lock:
            return (len(self.sends), len(self.notices), len(self.book.consigns),
                    len(self.market.gateway_requests()), len(self.service.requests()),
                    sum(s.retries_running() for s in self.shops if s.alive()))

    def settle(self):
        """Until nothing more happens: handlings and retry threads over."""
        last, quiet_since, deadline = None, time.monotonic(), time.monotonic() + 4 * WAIT
        while time.monotonic() < deadline:
            now = self.counts()
            if now != last or now[-1]:
                last, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since > 2.0:
                return
            time.sleep(0.05)
        raise RuntimeError("the shop never settled")

    def stop(self, keep=False):
        """Every shop process stopped, the fakes down; the run's folder (base
        directory, shop logs) removed unless kept."""
        import paths
        try:
            for shop in self.shops:
                if shop.alive():
                    shop.stop()
        finally:
            for fake in (self.service, self.im, self.market):
                fake.stop()
            paths.set_base_dir(None)
            if not keep:
                shutil.rmtree(self.work, ignore_errors=True)

    # -- what the judge is given
    def sales(self):
        out = {}
        for item in CARD_ITEMS:
            try:
                doc = json.loads(self.stock_file(item).read_text(encoding="utf-8"))
            except (OSError, ValueError):
                continue
            used = doc.get("used") if isinstance(doc, dict) else None
            out[item] = [(u.get("key"), u.get("buyer"), float(u.get("ts") or 0)) for u in used or []
                         if isinstance(u, dict)]
        return out

    def api_goods(self):
        """conversation -> whether the seller's service gave goods to any of its requests."""
        out = {}
        for i, rec in enumerate(self.service.requests()):
            try:
                conv = str(rec.json().get("buyer_id", ""))
            except (ValueError, AttributeError):
                continue
            if self.api_replies:
                out[conv] = out.get(conv, False) or self.api_replies[min(i, len(self.api_replies) - 1)]
        return out

    def record(self):
        from fakes import sold_orders as so
        lines = [line for shop in self.shops for line in shop.log_lines() if line.startswith("自动发货完成: ")]
        with self._lock:
            sends, notices = list(self.sends), list(self.notices)
        return judge.Record(payments=list(self.payments), sends=sends, notices=notices,
                            status={p.order: self.book.status(p.order) or so.PENDING for p in self.payments},
                            done_lines=lines, sales=self.sales(), restocks=list(self.restocks),
                            unsure_stock=dict(self.unsure_stock), api_goods=self.api_goods(),
                            goods_of=goods_item, card_items=CARD_ITEMS, api_items=(API,),
                            paid_reply=self.config()["ship"].get("paid_reply_text", ""),
                            strays=sorted(str(f.relative_to(self.cwd)) for f in self.cwd.rglob("*") if f.is_file()))

    def summary(self):
        from fakes import sold_orders as so
        with self._lock:
            goods = sum(1 for _, text in self.sends if goods_item(text))
            fails = sum(1 for _, op, _, _ in self.notices if op == "ship_fail")
        confirmed = sum(1 for p in self.payments if self.book.status(p.order) == so.SHIPPED)
        done = f"; {', '.join(self.notes)}" if self.notes else ""
        return (f"paid {len(self.payments)}, goods sent {goods}, orders confirmed {confirmed}, "
                f"failure notices {fails}{done}")


def parse_roads(text):
    chosen = set(DEFAULT_ROADS)
    for part in [p.strip() for p in (text or "default").split(",") if p.strip()]:
        if part == "default":
            chosen |= set(DEFAULT_ROADS)
        elif part == "all":
            chosen |= set(ROADS)
        elif part == "none":
            chosen = set()
        elif part.startswith("-") and part[1:] in ROADS:
            chosen.discard(part[1:])
        elif part.lstrip("+") in ROADS:
            chosen.add(part.lstrip("+"))
        else:
            raise SystemExit(f"unknown road {part!r}; roads: {', '.join(ROADS)}")
    return sorted(chosen)


def one_run(seed, buyers, roads, clock, plant=None, script=None, keep=False):
    run = Run(seed, buyers, roads, clock, plant)
    started = time.monotonic()
    faults = []
    try:
        if script is None:
            run.play()
        else:
            script(run)
        for shop in run.shops:  # a shop's last words (its exit) come before the judge
            if shop.alive():
                shop.stop()
        record = run.record()
        faults, summary = judge.faults(record), run.summary()
        if keep and faults:
            (run.work / "record.json").write_text(judge.dump(record), encoding="utf-8")
    except Exception as e:  # a run that cannot finish is a failure too
        faults, summary = [f"run error: {type(e).__name__}: {e}"], ""
    finally:
        run.stop(keep=keep and bool(faults))
    if keep and faults:
        summary += f" (kept: {run.work})"
    return faults, summary, time.monotonic() - started


def set_clock(scale):
    """The core's clock speed and origin, shared by this process and every shop process."""
    os.environ["STALLHAND_TIME_SCALE"] = str(scale)
    os.environ.setdefault("STALLHAND_TIME_ORIGIN", repr(time.time()))
    os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
    return Clock(float(scale), float(os.environ["STALLHAND_TIME_ORIGIN"]))


def main(argv=None):
    doc = (__doc__ or "") % {"roads": "\n".join(f"  {name:15} {what}{' (default)' if on else ''}"
                                                 for name, (what, on) in ROADS.items())}
    ap = argparse.ArgumentParser(description=doc.split("\n")[0], epilog=doc,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", type=int, default=200)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--buyers", type=int, default=8)
    ap.add_argument("--scale", default="100")
    ap.add_argument("--roads", default="default", help="default, all, none, or names to add and -names to drop")
    ap.add_argument("--self-check", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep a failing run's folder (base directory, shop logs)")
    args = ap.parse_args(argv)
    clock = set_clock(args.scale)
    if args.self_check:
        import soak_self_check
        return soak_self_check.main(clock)
    roads = parse_roads(args.roads)
    print(f"roads: {', '.join(roads) or 'none'}", flush=True)
    failed, started = [], time.monotonic()
    for seed in range(args.first, args.first + args.seeds):
        faults, summary, took = one_run(seed, args.buyers, roads, clock, keep=args.keep)
        if faults:
            failed.append(seed)
            print(f"seed {seed}: FAILED in {took:.1f} s ({summary})", flush=True)
            for f in faults:
                print(f"  {f}", flush=True)
        else:
            print(f"seed {seed}: ok in {took:.1f} s ({summary})", flush=True)
    held = args.seeds - len(failed)
    print(f"{held}/{args.seeds} seeds held the invariants in {time.monotonic() - started:.1f} s"
          + (f"; failing seeds: {failed}" if failed else ""), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
