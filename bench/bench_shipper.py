"""The shipper behind a live client, against the fake IM gateway and the fake
marketplace (sold-order book) on loopback, clock speed 1, card stocks on disk
in a temporary base directory. The client and the shipper are wired as the
account manager wires them.

(a) Latency: a paid reminder pushed by the fake IM gateway until the send
    frame carrying the card key is back at the fake, one order at a time,
    p50 and p99 over 200 orders (each buyer asked about the item first; each
    order confirmed on the gateway before the next is paid).
(b) A rush: 50 buyers on one account (5 items x 10 buyers, each having asked
    about their item) pay at once. Checked: every buyer gets exactly one key,
    from their own item's stock; no key goes out twice; every order is
    confirmed once. Wall time from the pushes to the last confirmation.

Run: PYTHONPATH=. $(tools/python) bench/bench_shipper.py
"""
import json
import os
import pathlib
import shutil
import sys
import tempfile
import threading
import time

import shop_paths  # noqa: F401,E402  (sys.path first)

os.environ["STALLHAND_TIME_SCALE"] = "1"
os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
os.environ.setdefault("STALLHAND_LOG_LEVEL", "warning")

COOKIE = "unb=2200123; tracknick=bench; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
SHOP = "压测小店"
SEND_LWP = "/r/MessageSend/sendByReceiverScope"
WAIT = 30.0      # the longest any single thing may take before the run gives up


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def ms(seconds):
    return f"{seconds * 1000:8.2f} ms"


def wait_until(pred, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.005)


def config_for(items):
    return {
        "features": {"auto_reply": True},
        "reply": {"cooldown_seconds": 0, "default_reply": "在的",
                  "rules": [{"keyword": "发货", "reply": "付款后自动发货", "name": "发货"}]},
        "ship": {"rules": [{"item_id": i, "deliver_type": "card", "content": "卡密：{卡密}"} for i in items],
                 "identify_retry_seconds": 1, "identify_retry_interval": 0.2},
    }


class Shop:
    """One account on the fakes: client + shipper, stocks for `items`."""

    def __init__(self, items, keys_per_item):
        from fakes import neighbours, sold_orders
        from fakes.im_server import FakeImServer
        from fakes.market import FakeMarket
        import paths

        self.base = pathlib.Path(tempfile.mkdtemp(prefix="stallhand-bench-"))
        paths.set_base_dir(self.base)
        self.market = FakeMarket().start()
        self.im = FakeImServer().start()
        self.im.serve_tokens(self.market)
        self.book = sold_orders.install(self.market, sold_orders.SoldOrderBook())
        os.environ.update(self.im.client_env(self.market.client_env()))

        from app import cardpool
        self.stock = {}
        for item in items:
            keys = [f"K{item[-3:]}-{n:04d}-{(n * 7919) % 10000:04d}-BENCH" for n in range(keys_per_item)]
            added = cardpool.add(item, "\n".join(keys))
            if added.get("added") != len(keys):
                raise RuntimeError(f"stock refused keys: {added}")
            self.stock[item] = set(keys)
        self.owner = {k: item for item, keys in self.stock.items() for k in keys}

        from app import live_link as ll
        from app import shipper as sm
        from config_store import ConfigStore
        from state import RuntimeState

        self.lister, _ = neighbours.install()
        assert self.lister is not None
        self.lister.items = [{"item_id": i, "status": "ON_SALE", "account_id": "", "title": i} for i in items]
        store, self.state = ConfigStore(config_for(items)), RuntimeState()
        self.state.user_nick = SHOP
        self.client = ll.DivuziDidova(store, self.state, COOKIE)
        self.client.account_name = SHOP
        setattr(self.client.ai, "enabled", False)  # the host stand-in's own switch
        shipper = sm.Shipper(store, self.client.send_text, self.state)
        shipper.safety = self.client.safety
        shipper.send_image_fn = self.client.send_image
        shipper.attach_user_item_provider(self.client.get_user_item)
        shipper.attach_buyer_provider(self.client.buyer_id_of)
        self.client.shipper = shipper
        self.lister.pairs[""] = (self.client.apis, SHOP)
        self.shipper = shipper

        # each send frame is read once, as it arrives (on the fake's loop thread)
        self._lock = threading.Lock()
        self.sends = []          # (arrival, cid, text)
        self.im.on_frame = self._note
        self.client.ensure_started()
        wait_until(lambda: self.im.connections, "the connection")
        self.im.wait_lwp("/reg", WAIT, self.im.connections[0])
        wait_until(lambda: self.state.connected, "the connected state")

    def _note(self, _conn, frame):
        import base64
        doc = frame.json
        if not isinstance(doc, dict) or doc.get("lwp") != SEND_LWP:
            return
        message = doc["body"][0]
        content = json.loads(base64.b64decode(message["content"]["custom"]["data"]))
        text = content.get("text", {}).get("text", "") if content.get("contentType") == 1 else ""
        with self._lock:
            self.sends.append((frame.time, message["cid"].split("@")[0], text))

    def sent_to(self, cid):
        with self._lock:
            return [(t, text) for t, c, text in self.sends if c == cid]

    def keys_in(self, text):
        return [k for k in self.owner if k in text]

    def ask(self, buyer, cid, item):
        from fakes.im_server import chat_message
        ext = json.dumps({"itemId": item, "title": item})
        self.im.push_messages(chat_message(buyer, "怎么发货", cid=cid, nickname=buyer, extJson=ext))

    def close(self):
        import paths
        from fakes import neighbours
        self.client.stop()
        deadline = time.monotonic() + 10
        thread = self.client._thread  # pyright: ignore[reportAttributeAccessIssue]  (the loop thread, to wait for its end)
        while thread is not None and thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.im.stop()
        self.market.stop()
        neighbours.uninstall()
        paths.set_base_dir(None)
        shutil.rmtree(self.base, ignore_errors=True)


# ------------------------------------------------------------ (a) latency --

def latency(orders=200):
    from fakes.im_server import trade_reminder
    from fakes.sold_orders import SHIPPED

    item = "700000001"
    shop = Shop([item], orders + 5)
    took = []
    try:
        for i in range(orders):
            buyer, cid, order = f"51{i:05d}", f"61{i:05d}", f"29{i:014d}"
            shop.ask(buyer, cid, item)
            wait_until(lambda: shop.sent_to(cid), f"the reply to buyer {buyer}")
            shop.book.add(order, item, buyer, total_price="9.90")
            start = time.monotonic()
            shop.im.push_messages(trade_reminder("买家已付款", cid))
            wait_until(lambda: any(shop.keys_in(text) for _, text in shop.sent_to(cid)), f"the key of order {order}")
            arrival = next(t for t, text in shop.sent_to(cid) if shop.keys_in(text))
            took.append(arrival - start)
            wait_until(lambda: shop.book.status(order) == SHIPPED, f"the confirmation of order {order}")
    finally:
        shop.close()
    print(f"(a) paid reminder pushed by the fake IM gateway -> send frame with the card key at the fake")
    print(f"    {orders} orders one at a time, loopback, clock speed 1")
    print(f"    {'':28}{'p50':>11}{'p99':>11}")
    print(f"    {'reminder -> key frame':28}{ms(pct(took, 0.5)):>11}{ms(pct(took, 0.99)):>11}")


# ------------------------------------------------------------ (b) the rush --

def rush(items_n=5, buyers_per_item=10):
    from fakes.im_server import trade_reminder
    from fakes.sold_orders import SHIPPED

    items = [f"70000010{n}" for n in range(items_n)]
    shop = Shop(items, buyers_per_item + 2)
    buyers = [(f"52{n}{b:03d}", f"62{n}{b:03d}", f"39{n}{b:013d}", item)
              for n, item in enumerate(items) for b in range(buyers_per_item)]
    try:
        for buyer, cid, _order, item in buyers:
            shop.ask(buyer, cid, item)
        wait_until(lambda: all(shop.sent_to(cid) for _, cid, _, _ in buyers), "every buyer's reply")
        for buyer, _cid, order, item in buyers:
            shop.book.add(order, item, buyer, total_price="9.90")
        replies = {cid: len(shop.sent_to(cid)) for _, cid, _, _ in buyers}

        start = time.monotonic()
        shop.im.push_messages(*[trade_reminder("买家已付款", cid) for _, cid, _, _ in buyers])
        wait_until(lambda: all(shop.book.status(order) == SHIPPED for _, _, order, _ in buyers),
                   "every order's confirmation", timeout=300)
        wall = time.monotonic() - start
        time.sleep(1.0)     # anything sent twice would arrive now

        faults, seen = [], {}
        for buyer, cid, order, item in buyers:
            keys = [k for _, text in shop.sent_to(cid)[replies[cid]:] for k in shop.keys_in(text)]
            if len(keys) != 1:
                faults.append(f"buyer {buyer} got {len(keys)} keys")
            for k in keys:
                if shop.owner[k] != item:
                    faults.append(f"buyer {buyer} of item {item} got a key of item {shop.owner[k]}")
                seen[k] = seen.get(k, 0) + 1
            if shop.book.consign_count(order) != 1:
                faults.append(f"order {order} confirmed {shop.book.consign_count(order)} times")
        faults += [f"key {k[:4]}… went out {n} times" for k, n in seen.items() if n > 1]
    finally:
        shop.close()
    n = len(buyers)
    print(f"(b) {n} buyers pay at once on one account ({items_n} items x {buyers_per_item} buyers)")
    print(f"    wall time, pushes -> last confirmation: {wall:.2f} s ({n / wall:.1f} orders/s)")
    print(f"    one key per buyer from its item's stock, no key twice, one confirmation per order: "
          + ("yes" if not faults else "NO: " + "; ".join(faults[:10])))
    return not faults


def main():
    latency()
    ok = rush()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
