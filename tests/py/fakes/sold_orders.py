"""The seller's sold orders on the fake marketplace: an order book that
answers the sold-order list (ORDER_LIST_API) and the shipping confirmation
(CONSIGN_API) the way the gateway does.

- The list serves `pageNumber` / `rowsPerPage` of the book, newest order
  first; each element carries `commonData` (orderId, itemId, orderStatus,
  paySuccessTime), `buyerInfoVO` (buyerId, userNick and the buyer's personal
  fields: receiver name, phone and address, which the shipper must never
  keep) and `priceVO` (totalPrice, auctionPrice, buyNum), values as texts.
- An order can be listed late: `listed_after=n` hides it from the first n
  list calls of the book.
- A confirmation takes its order out of "待发货"; a second one, or one for an
  order the book does not know, is refused with a FAIL_BIZ code. The list
  may lag behind it: `status_lag=n` keeps a confirmed order listed as
  "待发货" for the next n list calls.
- An order may belong to one seller (`seller_id`, the `unb` of the seller's
  cookie): installed on a fake gateway, the book lists it only to that
  seller and refuses another seller's confirmation of it as unknown. Orders
  without a seller are every seller's.

`SoldOrderBook` holds the logic (methods that take the decoded request data
and give the reply data, or raise `Refused`); `install` is the only part that
knows the fake HTTP peer. Standard library only (no pytest).
"""
from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import Optional

ORDER_LIST_API = "mtop.taobao.idle.trade.merchant.sold.get"
CONSIGN_API = "mtop.taobao.idle.logistic.consign.dummy"
PENDING = "待发货"
SHIPPED = "待收货"


class Refused(Exception):
    """The gateway's business refusal: `code` ("FAIL_BIZ_...") and message."""

    def __init__(self, code: str, message: str):
        super().__init__(f"{code}::{message}")
        self.code = code
        self.message = message


def pay_time_text(epoch: Optional[float] = None) -> str:
    """A payment time as the marketplace writes it (local wall-clock time)."""
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() if epoch is None else epoch))


@dataclass
class SoldOrder:
    order_id: str
    item_id: str = ""
    buyer_id: str = ""
    buyer_nick: str = ""
    status: str = PENDING
    pay_time: Optional[str] = None      # None: paySuccessTime left out
    total_price: str = "0.00"
    auction_price: str = ""
    buy_num: str = "1"
    listed_after: int = 0               # hidden from this many list calls
    status_lag: int = 0                 # list calls after a confirmation that still show it pending
    pending_shown_until: int = 0
    seller_id: str = ""                 # "": any seller's
    receiver_name: str = "张三"
    receiver_phone: str = "13800000000"
    receiver_address: str = "浙江省杭州市某路 1 号"

    def element(self, call: int = 0) -> dict:
        status = PENDING if call < self.pending_shown_until else self.status
        common = {"orderId": self.order_id, "itemId": self.item_id, "orderStatus": status}
        if self.pay_time is not None:
            common["paySuccessTime"] = self.pay_time
        return {
            "commonData": common,
            "buyerInfoVO": {"buyerId": self.buyer_id, "userNick": self.buyer_nick,
                            "receiverName": self.receiver_name, "receiverPhone": self.receiver_phone,
                            "receiverAddress": self.receiver_address},
            "priceVO": {"totalPrice": self.total_price, "auctionPrice": self.auction_price,
                        "buyNum": self.buy_num},
        }


@dataclass
class SoldOrderBook:
    orders: list = field(default_factory=list)        # SoldOrder, oldest first
    list_calls: int = 0
    list_asks: list = field(default_factory=list)     # the decoded list request data, in order
    consigns: list = field(default_factory=list)      # order ids of every confirmation asked, in order

    def __post_init__(self):
        self._lock = threading.Lock()

    def add(self, order_id, item_id="", buyer_id="", pay_time="now", **fields) -> SoldOrder:
        """Adds an order; pay_time "now" stamps the current local time."""
        order = SoldOrder(order_id=str(order_id), item_id=str(item_id), buyer_id=str(buyer_id),
                          pay_time=pay_time_text() if pay_time == "now" else pay_time, **fields)
        with self._lock:
            self.orders.append(order)
        return order

    def status(self, order_id) -> Optional[str]:
        with self._lock:
            for o in self.orders:
                if o.order_id == str(order_id):
                    return o.status
        return None

    def consign_count(self, order_id) -> int:
        with self._lock:
            return self.consigns.count(str(order_id))

    # -- the two APIs: decoded request data in, reply data out
    @staticmethod
    def _sells(order: SoldOrder, seller: Optional[str]) -> bool:
        return seller is None or not order.seller_id or order.seller_id == seller

    def list_page(self, data: dict, seller: Optional[str] = None) -> dict:
        """`seller`: the asking seller's user id; None: whoever asks sees all."""
        with self._lock:
            call = self.list_calls
            self.list_calls += 1
            self.list_asks.append(dict(data))
            page = max(int(data.get("pageNumber") or 1), 1)
            rows = max(int(data.get("rowsPerPage") or 20), 1)
            shown = [o for o in reversed(self.orders) if call >= o.listed_after and self._sells(o, seller)]
            chunk = shown[(page - 1) * rows: page * rows]
            return {"module": {"items": [o.element(call) for o in chunk],
                               "nextPage": "true" if page * rows < len(shown) else "false"}}

    def consign(self, data: dict, seller: Optional[str] = None) -> dict:
        order_id = str(data.get("orderId") or "")
        with self._lock:
            self.consigns.append(order_id)
            for o in self.orders:
                if o.order_id == order_id and self._sells(o, seller):
                    if o.status != PENDING:
                        raise Refused("FAIL_BIZ_ORDER_STATUS_ERROR", "订单状态不允许发货")
                    o.status = SHIPPED
                    o.pending_shown_until = self.list_calls + o.status_lag
                    return {}
        raise Refused("FAIL_BIZ_ORDER_NOT_EXIST", "订单不存在")


def install(market, book: SoldOrderBook) -> SoldOrderBook:
    """Hooks the book onto a `fakes.market.FakeMarket` (scripted replies
    still go first)."""
    import json

    try:
        from fakes.market import ret, success
    except ImportError:  # imported as a sibling module
        from market import ret, success

    def serve(method, api):
        def answer(rec):
            try:
                data = json.loads(rec.field("data") or "{}")
            except ValueError:
                data = {}
            seller = next((v for k, v in rec.cookies if k == "unb"), "")
            try:
                return success(method(data, seller), api=api)
            except Refused as e:
                return ret(f"{e.code}::{e.message}", api=api)
        return answer

    market.route(ORDER_LIST_API, serve(book.list_page, ORDER_LIST_API))
    market.route(CONSIGN_API, serve(book.consign, CONSIGN_API))
    return book
