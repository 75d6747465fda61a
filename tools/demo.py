"""The demo shop: two seller accounts served at once, end to end, on this
machine only.

The marketplace is played by the loopback fakes of the tests (tests/py/fakes:
the signed gateway with a sold-order book that answers each seller for its
own orders only, the IM gateway over real WebSockets), the host by its
stand-ins (tests/py/host). Everything else is the real thing: the account
manager (app.account_hub) building each account's live client
(app.live_link) and shipper (app.shipper), the listing engine (app.lister,
which also answers the shippers for each account's gateway client), the
review scheduler (app.reviewer) and a card-key stock per item on disk
(app.cardpool), in a temporary base directory.

What happens, each step printed as it happens (card keys masked):
  1. each shop's card keys go into its item's stock; each item has its own
     reply rule and card rule; the account manager loads both accounts;
  2. the account manager starts both; each connects to the fake IM gateway;
  3. each shop's buyer asks about that shop's item and gets its rule's reply;
  4. both buyers pay: the trade reminders name no item, the item each buyer
     asked about does;
  5. each buyer receives a key from its shop's stock;
  6. each order is confirmed as shipped on the fake gateway, through its own
     shop's client;
  7. the second shop lists a new item: the listing engine's worker uploads its
     picture and publishes it on the fake gateway, the item joins the shop's
     local list, and the seller is told it has no shipping rule yet;
  8. the first shop's buyer confirms receipt: the shipper queues a review,
     the reviewer's scheduler starts and its first pass (5 s later) sends it;
  9. a third seller is added and logs in by QR code on the fake passport: the
     login's cookie is written back into the new slot, which connects.
Then the accounts' aggregate state, a stop of every account and a summary.
A reply or key that reaches the other shop's buyer fails the demo. Exit 0, or
1 naming the step that missed its limit. Nothing is left behind: the fakes
and the accounts stop, the folder goes.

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
import urllib.parse
from dataclasses import dataclass

ROOT = pathlib.Path(__file__).resolve().parent.parent
TESTS = ROOT / "tests" / "py"
APP_ROOT = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", ROOT)).resolve()
for p in (str(TESTS / "host"), str(TESTS), str(APP_ROOT)):   # as tests/py/conftest.py does
    if p not in sys.path:
        sys.path.insert(0, p)

from state import RuntimeState  # noqa: E402  (the host's stand-in, on the path above)


@dataclass
class Shop:
    account_id: str
    name: str
    seller: str
    buyer: str
    buyer_nick: str
    cid: str
    item: str
    item_name: str
    price: str
    answer: str
    order: str
    keys: list

    @property
    def cookie(self) -> str:
        nick = urllib.parse.quote(self.name)
        return f"unb={self.seller}; tracknick={nick}; _m_h5_tk=abc123_1700000000000; cookie2=c2v"


SHOPS = [
    Shop("5a1e0001", "演示小店", "2200123", "3300777", "小王", "48112233", "712345678", "视频会员月卡", "19.90",
         "月卡拍下付款后自动发卡密，几秒就到", "2900000000000001",
         ["VIP7-F3KQ-9ZPA-2M4X", "VIP7-H8WN-4RTB-6C1E", "VIP7-J2LD-7YVS-5G3U"]),
    Shop("5a1e0002", "二号店", "2200456", "3300888", "小李", "48115566", "723456789", "网盘年卡", "88.00",
         "年卡付款后自动发兑换码，请在网盘 App 内兑换", "2900000000000002",
         ["PAN-Q7WX-2K9D", "PAN-M4TR-8H3C"]),
]
KEYS = [k for shop in SHOPS for k in shop.keys]
QUESTION = "请问怎么发货？"

CONFIG = {
    "accounts": [{"id": s.account_id, "name": s.name, "cookie": s.cookie, "enabled": True} for s in SHOPS],
    "features": {"auto_reply": True},
    "reply": {"cooldown_seconds": 0, "default_reply": "在的，亲",
              # each item answers its own buyers; no global rule would tell them apart
              "item_rules": [{"item_id": s.item, "keywords": [{"keyword": "发货", "reply": s.answer, "name": "发货"}]}
                             for s in SHOPS]},
    "ship": {
        "rules": [{"item_id": s.item, "enabled": True, "deliver_type": "card", "item_name": s.item_name,
                   "content": "您购买的{商品名}卡密：{卡密}\n请在 24 小时内激活", "price": float(s.price), "cost": 12}
                  for s in SHOPS],
        # short waits: the demo's buyers have named the item before paying
        "identify_retry_seconds": 1, "identify_retry_interval": 0.2,
        "platform_confirm": True,
    },
    # live reviews, due at once: the scheduler's first pass sends it
    "review": {"enabled": True, "dry_run": False, "delay_seconds": 0},
    # live listing; the shops' local item lists
    "listing": {"enabled": True, "dry_run": False,
                "my_items": [{"item_id": s.item, "title": s.item_name, "price": float(s.price), "status": "ON_SALE",
                              "account_id": s.account_id, "source": "manual"} for s in SHOPS]},
}
NEW_ITEM = {"name": "年卡模板", "title": "网盘年卡 · 全新兑换码", "desc": "付款后自动发码", "price": 88.0, "stock": 1,
            "delivery": "包邮", "cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t9",
            "location": {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "",
                         "gps": ""}}
NEW_ITEM_ID = "734567890"
NEW_SHOP, NEW_SELLER = "三号店", "2200789"

# How long each step may take, in seconds, from the step's start (the clock
# runs at speed 1; the shipping waits are set short above).
# The review waits for the scheduler's first pass, 5 s after its start.
LIMITS = {"set-up": 20.0, "connect": 10.0, "reply": 5.0, "pay": 5.0, "delivery": 15.0, "confirmation": 10.0,
          "listing": 15.0, "review": 15.0, "login": 20.0, "stop": 10.0}


class StepMissed(Exception):
    def __init__(self, step: str, what: str):
        super().__init__(f"step '{step}' missed its limit of {LIMITS[step]:.0f} s: {what}")
        self.step = step


class CrossedShops(Exception):
    """A shop's message reached another shop's buyer."""


def host_state(ctx) -> RuntimeState:
    """A slot's runtime state: the stand-in host's own object, with its logs and counters."""
    state = ctx.state
    assert isinstance(state, RuntimeState), f"not the stand-in's runtime state: {state!r}"
    return state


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
        self.conns = {}          # account id -> its connection on the fake IM gateway
        self.answered = {}       # account id -> messages its connection had sent before the payment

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

    def ctx(self, shop: Shop):
        ctx = self.hub.get_account(shop.account_id)
        assert ctx is not None, f"no slot for {shop.account_id}"
        return ctx

    def sent(self, shop: Shop):
        from fakes.im_sent import sent_messages

        return sent_messages(self.im, self.conns[shop.account_id])

    # -- set-up -----------------------------------------------------------
    def set_up(self):
        from fakes import sold_orders, test_ca
        from fakes.im_server import FakeImServer
        from fakes.market import FakeMarket

        # Over TLS and wss, as the client always speaks to the marketplace: the
        # run's test CA (STALLHAND_TEST_CA_DIR, else one in the demo's folder).
        tls = test_ca.ensure(os.environ.get(test_ca.ENV) or str(self.base / "test-ca"))
        self.market = FakeMarket(tls=tls).start()
        self.stops.append(self.market.stop)
        self.im = FakeImServer(tls=tls).start()
        self.stops.append(self.im.stop)
        self.im.serve_tokens(self.market)
        self.book = sold_orders.install(self.market, sold_orders.SoldOrderBook())
        os.environ.update(self.im.client_env(self.market.client_env()))   # read when a client is built
        os.environ["STALLHAND_EXTRA_CA_FILE"] = tls.ca
        say(f"  fake gateway  {self.market.base()}  (with a sold-order book per seller)")
        say(f"  fake IM       {self.im.url}")
        self.stock_and_rules()
        self.load_accounts()

    def stock_and_rules(self):
        import paths
        from app import cardpool

        paths.set_base_dir(self.base)
        self.stops.append(lambda: paths.set_base_dir(None))
        self.stock_before = {}
        for shop in SHOPS:
            added = cardpool.add(shop.item, "\n".join(shop.keys))
            if not added.get("ok") or added.get("added") != len(shop.keys):
                raise RuntimeError(f"the stock of {shop.item} refused the keys: {added}")
            self.stock_before[shop.item] = cardpool.stats(shop.item, with_used=False)
            say(f"  {shop.name}  item {shop.item} ({shop.item_name}), stock data/cards/{shop.item}.json: "
                f"{added.get('added')} keys ({', '.join(cardpool.mask_key(k) for k in shop.keys)})")
            say(f"      reply rule 「发货」 -> {shop.answer}")
        say("  card rules    one key per order, then confirm on the platform")

    def load_accounts(self):
        from app import account_hub as ah
        from app import lister as ls
        from app import reviewer as rv
        from config_store import ConfigStore
        from event_store import EventStore

        self.store = ConfigStore(json.loads(json.dumps(CONFIG)))
        self.events = EventStore()
        self.hub = ah.AccountHub(self.store)
        self.stops.append(self.stop_accounts)
        self.hub.attach_store(self.events)
        self.hub.load_all()
        for shop in SHOPS:
            setattr(self.ctx(shop).client.ai, "enabled", False)  # the host stand-in's own switch
        for s in self.hub.list_accounts():
            say(f"  account {s['account_id']} 「{s['name']}」 loaded: user {s.get('user_id')}, running {s['running']}")

        # the host's one listing engine: its provider answers each account's
        # gateway client from the hub, for the listing tasks and the shippers
        self.lister = ls.init_lister(self.store, store=self.events)
        self.lister.attach_client_provider(self.client_of)
        self.lister.start()
        self.stops.append(self.lister.stop)

        # the host's one reviewer, over the same configuration, rating with
        # the first shop's client; started once the review is queued
        first = self.ctx(SHOPS[0])
        self.reviewer = rv.init_reviewer(self.store, state=first.state, store=self.events)
        self.reviewer.attach_apis(first.client.apis)
        self.stops.append(self.reviewer.stop)
        self.lines.show()

    def client_of(self, account_id):
        ctx = self.hub.get_account(account_id)
        return (ctx.client.apis, ctx.name) if ctx is not None else (None, "")

    def stop_accounts(self):
        self.hub.stop_all()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not all(self.loop_ended(s) for s in SHOPS):
            time.sleep(0.01)

    def loop_ended(self, shop: Shop) -> bool:
        thread = self.ctx(shop).client._thread  # pyright: ignore[reportAttributeAccessIssue]  (to wait for its end)
        return thread is None or not thread.is_alive()

    # -- the story --------------------------------------------------------
    def connect(self):
        self.hub.start_all()
        sellers = {s.seller: s for s in SHOPS}

        def registered():
            # a connection's account is the user id at the end of its device id
            for conn in list(self.im.connections):
                for frame in self.im.frames(conn, lwp="/reg"):
                    shop = sellers.get(frame.headers.get("did", "").rsplit("-", 1)[-1])
                    if shop:
                        self.conns.setdefault(shop.account_id, conn)
            return len(self.conns) == len(SHOPS)

        self.wait("both accounts' registrations", registered)
        self.wait("both connected states", lambda: all(host_state(self.ctx(s)).connected for s in SHOPS))
        say(f"  both accounts connected ({self.elapsed()})")

    def buyers_ask(self):
        from fakes.im_server import chat_message

        for shop in SHOPS:
            ext = json.dumps({"itemId": shop.item, "title": shop.item_name}, ensure_ascii=False)
            say(f"  {shop.buyer_nick} (buyer {shop.buyer}) asks {shop.name} about item {shop.item}: {QUESTION}")
            self.im.push_messages(chat_message(shop.buyer, QUESTION, cid=shop.cid, nickname=shop.buyer_nick,
                                               extJson=ext), conn=self.conns[shop.account_id])
        for shop in SHOPS:
            sent = self.wait(f"{shop.name}'s answer", lambda: self.sent(shop))
            say(f"  {shop.name} answers {shop.buyer_nick} ({self.elapsed()}): {sent[0].text}")
            if sent[0].text != shop.answer:
                raise CrossedShops(f"{shop.buyer_nick} got 「{sent[0].text}」, not {shop.name}'s answer")
        self.check_no_crossing()
        self.answered = {s.account_id: len(self.sent(s)) for s in SHOPS}

    def buyers_pay(self):
        from fakes.im_server import trade_reminder

        self.orders = {}
        for shop in SHOPS:
            self.orders[shop.account_id] = self.book.add(shop.order, shop.item, shop.buyer, buyer_nick=shop.buyer_nick,
                                                         total_price=shop.price, seller_id=shop.seller)
            self.im.push_messages(trade_reminder("买家已付款", shop.cid), conn=self.conns[shop.account_id])
            say(f"  {shop.buyer_nick} pays {shop.name}'s order {shop.order}, {shop.price} (the reminder names no item)")

    def keys_arrive(self):
        for shop in SHOPS:
            def delivered():
                return next((m for m in self.sent(shop)[self.answered[shop.account_id]:]
                             if m.text and any(k in m.text for k in KEYS)), None)

            m = self.wait(f"a card key from {shop.name}", delivered)
            if not any(k in m.text for k in shop.keys):
                raise CrossedShops(f"{shop.buyer_nick} got a key of another shop's stock")
            say(f"  {shop.buyer_nick} receives from {shop.name} ({self.elapsed()}): "
                + masked(m.text).replace("\n", " / "))
        self.check_no_crossing()

    def confirmed(self):
        from fakes.sold_orders import CONSIGN_API, SHIPPED

        import notifier

        for shop in SHOPS:
            self.wait(f"order {shop.order} confirmed on the gateway", lambda: self.book.status(shop.order) == SHIPPED)
            consigns = [r for r in self.market.gateway_requests(CONSIGN_API)
                        if json.loads(r.field("data") or "{}").get("orderId") == shop.order]
            sellers = sorted({v for r in consigns for k, v in r.cookies if k == "unb"})
            say(f"  {shop.name}'s order {shop.order} confirmed as shipped ({self.elapsed()}): now "
                f"{self.book.status(shop.order)}, through the client of seller {', '.join(sellers)}")
            if sellers != [shop.seller]:
                raise CrossedShops(f"order {shop.order} was confirmed through another shop's client")
        self.wait("the sales recorded and the sellers told",
                  lambda: all(host_state(self.ctx(s)).ships_sent for s in SHOPS) and len(notifier.of("ship_ok")) >= 2)

    def new_listing(self):
        from app import market_apis as ma
        from fakes import upload
        from fakes.market import data_of, success

        import notifier

        shop = SHOPS[1]
        self.uploads = upload.UploadService()
        self.market.upload.route(upload.UPLOAD_PATH, self.uploads)
        self.market.gateway.handle(ma.PUBLISH_API, lambda _rec: success({"itemId": NEW_ITEM_ID}))
        cover = self.base / "data" / "images" / "cover.png"
        cover.parent.mkdir(parents=True, exist_ok=True)
        cover.write_bytes(upload.tiny_png(8, 6))
        template = dict(NEW_ITEM, images=[str(cover)])

        out = self.lister.submit_publish(template, [shop.account_id])
        task_id = out.get("task_id", "")
        if not out.get("ok") or not task_id:
            raise RuntimeError(f"the listing engine refused the task: {out}")
        say(f"  {shop.name} lists 「{NEW_ITEM['title']}」 at {NEW_ITEM['price']:.2f}: task {task_id}, "
            f"{out.get('total')} target(s)")
        task = self.wait("the publish task to end",
                         lambda: (t := self.lister.get_task(task_id)) is not None
                         and t["status"] in ("done", "failed") and t)
        for r in task["results"]:
            say(f"  task {task['status']} ({self.elapsed()}): account {r['target'].get('account_id')}, "
                f"{'ok' if r['ok'] else 'failed'}: {r['error']}, item {r['item_id'] or '-'}")
        if task["status"] != "done" or not task["results"] or not task["results"][0]["ok"]:
            raise RuntimeError(f"the publish did not go through: {task['status']} {task['results']}")
        (sent,) = [data_of(r) for r in self.market.gateway_requests(ma.PUBLISH_API)]
        say(f"  on the gateway: 「{sent['itemTextDTO']['title']}」 with {len(sent['imageInfoDOList'])} picture(s) "
            f"uploaded ({len(self.uploads.uploads)} upload(s)) through the client of seller "
            + ", ".join(v for r in self.market.gateway_requests(ma.PUBLISH_API) for k, v in r.cookies if k == "unb"))
        entry = self.wait("the new item in the local list",
                          lambda: next((i for i in self.lister.my_items() if i["item_id"] == NEW_ITEM_ID), None))
        say(f"  local list: item {entry['item_id']} of account {entry['account_id']}, {entry['status']}, "
            f"source {entry['source']}")
        (reminder,) = self.wait("the seller told of the missing shipping rule",
                                lambda: notifier.of("item_need_rule"))
        say(f"  the seller is told: item {reminder[1]} of account {reminder[0]} has no shipping rule yet")
        recent = self.lister.recent_published_items()
        say("  recently published: " + ", ".join(f"{r['item_id']} 「{r['title']}」 ({r['account_id']})" for r in recent))

    def buyer_confirms(self):
        from app import market_apis as ma
        from fakes.im_server import trade_reminder
        from fakes.market import data_of

        import notifier

        shop = SHOPS[0]
        self.orders[shop.account_id].status = "交易成功"   # the marketplace's side of the receipt
        self.im.push_messages(trade_reminder("交易成功", shop.cid, orderId=shop.order), conn=self.conns[shop.account_id])
        say(f"  {shop.buyer_nick} confirms receipt of {shop.name}'s order {shop.order} (the reminder names the order)")
        # the scheduler's own queue: the demo shows the entry it is about to send
        entry = self.wait("the review queued",
                          lambda: self.reviewer._pending.get(shop.order))  # pyright: ignore[reportAttributeAccessIssue]
        say(f"  queued ({self.elapsed()}): order {entry['order_id']}, item {entry['item_id'] or '-'}, "
            f"buyer {entry['buyer_id']}, due in {max(entry['due_ts'] - time.time(), 0):.0f} s")
        self.reviewer.start()
        say("  the reviewer's scheduler starts; its first pass comes 5 s later")
        rec = self.wait("the review on the gateway", lambda: self.market.gateway_requests(ma.RATE_API)[:1])[0]
        sent = data_of(rec)
        say(f"  review sent ({self.elapsed()}): order {sent.get('orderId')}, {sent.get('rateStar')} stars, "
            f"「{sent.get('rateContent')}」")
        self.wait("the review closed and the seller told",
                  lambda: shop.order in self.reviewer._done  # pyright: ignore[reportAttributeAccessIssue]
                  and notifier.of("notify"))

    def qr_login(self):
        from app import scan_login as sl
        from fakes import qr_login

        qr = qr_login.install(self.market)
        qr.page(qr_login.login_page())
        qr.generate(qr_login.generated())
        qr.polls(qr_login.status("NEW"), qr_login.status("SCANED"), qr_login.confirmed(NEW_SELLER))
        slot = self.hub.add_account(NEW_SHOP)["account_id"]
        say(f"  account {slot} 「{NEW_SHOP}」 added; it waits for its first login")
        # the host's callback: the login's cookie goes into the waiting slot
        self.login = sl.QRLoginManager(lambda cookie, _uid: self.hub.update_cookie(slot, cookie))
        self.stops.append(self.login.cancel)
        self.login.start()
        shown = []

        def progressed():
            now = self.login.status()
            if not shown or (now["status"], now["message"]) != shown[-1]:
                shown.append((now["status"], now["message"]))
                image = f" (QR code: a PNG data URL of {len(now['qr_image'])} characters)" if now["qr_image"] else ""
                say(f"  login {now['status']} ({self.elapsed()}): {now['message']}{image}")
            return now["status"] in ("success", "failed", "expired", "cancelled")

        self.wait("the QR login to end", progressed)
        if shown[-1][0] != "success":
            raise RuntimeError(f"the QR login ended {shown[-1][0]}: {shown[-1][1]}")

        def connected():
            for conn in list(self.im.connections):
                for frame in self.im.frames(conn, lwp="/reg"):
                    if frame.headers.get("did", "").endswith("-" + NEW_SELLER):
                        return conn
            return None

        self.wait(f"{NEW_SHOP}'s connection", connected)
        ctx = self.hub.get_account(slot)
        assert ctx is not None, f"no slot for {slot}"
        self.wait(f"{NEW_SHOP}'s connected state", lambda: host_state(ctx).connected)
        (entry,) = [e for e in self.store.get()["accounts"] if e["id"] == slot]
        say(f"  {NEW_SHOP} connected ({self.elapsed()}): user {entry['user_id']}, cookie saved "
            f"({len(entry['cookie'])} characters), running {ctx.running}")

    def stop_all(self):
        state = self.hub.aggregate_state()
        say("  aggregate state " + ", ".join(f"{k} {json.dumps(v, ensure_ascii=False)}"
                                             for k, v in state.items() if k != "accounts"))
        for s in state.get("accounts", []):
            say(f"    account {s['account_id']} 「{s['name']}」 (user {s.get('user_id')}): connected {s['connected']}, "
                f"running {s['running']}, messages {s.get('messages_received')}, replies {s.get('replies_sent')}, "
                f"ships {s.get('ships_sent')}, issue {s['issue']['kind'] or '-'}")
        self.hub.stop_all()
        self.wait("every account's loop to end", lambda: all(self.loop_ended(s) for s in SHOPS))
        self.wait("every connection closed", lambda: all(c.closed for c in self.conns.values()))
        say(f"  every account stopped, its connection closed ({self.elapsed()})")
        for s in self.hub.list_accounts():
            say(f"  account {s['account_id']} 「{s['name']}」: running {s['running']}, connected {s['connected']}")

    def check_no_crossing(self):
        """Every message a shop's connection sent went to its own buyer."""
        for shop in SHOPS:
            for m in self.sent(shop):
                if m.cid.split("@")[0] != shop.cid:
                    raise CrossedShops(f"{shop.name} sent to conversation {m.cid}, not its buyer's")
                if m.text and any(k in m.text for k in KEYS if k not in shop.keys):
                    raise CrossedShops(f"{shop.name} sent a key of another shop's stock")

    STEPS = [("set-up", "Setting up", set_up), ("connect", "Connecting both accounts", connect),
             ("reply", "The buyers ask", buyers_ask), ("pay", "The buyers pay", buyers_pay),
             ("delivery", "Delivery", keys_arrive), ("confirmation", "Confirmation", confirmed),
             ("listing", "A new listing", new_listing), ("review", "The buyer confirms receipt", buyer_confirms),
             ("login", "A third seller logs in by QR code", qr_login), ("stop", "Stopping every account", stop_all)]

    def run(self) -> int:
        failed = None
        for step, title, fn in self.STEPS:
            say(title)
            self.step, self.started = step, time.monotonic()
            try:
                fn(self)
            except StepMissed as e:
                failed = str(e)
            except CrossedShops as e:
                failed = f"step '{step}': {e}"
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
            for item, before in self.stock_before.items():
                after = cardpool.stats(item, with_used=False)
                say(f"  stock    item {item}: before {before['left']} left, {before['used']} sent; "
                    f"after {after['left']} left, {after['used']} sent")
        if hasattr(self, "hub"):
            for shop in SHOPS:
                ctx = self.ctx(shop)
                if ctx is None:
                    continue
                state = host_state(ctx)
                for o in state.orders:
                    say(f"  {shop.name:<6} recorded buyer {o['user_id']}, item {o['item_id']}, {o['desc']}, "
                        f"price {o['price']}, cost {o['cost']}, units {o['units']}, held {o['held']}")
                say(f"  {shop.name:<6} counters ships_sent {state.ships_sent}, held_ships {state.held_ships}, "
                    f"replies_sent {state.replies_sent}")
        if hasattr(self, "book"):
            for o in self.book.orders:
                say(f"  gateway  order {o.order_id} (seller {o.seller_id}, item {o.item_id}, buyer {o.buyer_id}): "
                    f"{o.status}, {self.book.consign_count(o.order_id)} confirmation request(s)")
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
