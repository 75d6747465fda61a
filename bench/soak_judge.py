"""The judge of the shop soak (bench/soak_shop.py): what one run did, read from
the loopback marketplace's own records, against what each payment should
have led to.

A run hands over a `Record`: the payments it made (each with its buyer,
conversation, item, order and what the soak knows about it), the texts the IM
gateway carried into each conversation, the notices every shop process gave
the seller, the sold-order book's statuses, the shops' completion log lines,
the card stocks' sale records, the restocks and the stock edits. `faults`
answers the broken invariants, each line numbered by its invariant:

  1. goods reach only a conversation whose buyer paid for that item;
  2. no conversation gets goods more often than it paid;
  3. for each buyer and item, the confirmed orders never outnumber the
     deliveries that buyer received for that item, and no order is confirmed
     whose buyer received nothing;
  4. every success the seller is told of is true: "ship_ok" means goods went
     out, "平台已发货" that the conversation's order is confirmed, a notice
     that the content went out means it did;
  5. every payment left undelivered, and every delivery left unconfirmed,
     has a notice of its own that says so (a delivery cut off part-way is
     covered by a notice that asks to confirm it by hand once delivered): a notice counts for the
     conversation whose buyer it names ("买家 <number>", never the number
     inside an order id or a list of candidate orders), and a conversation
     with two payments needs two;
  6. every payment ends as it should: one the shop can serve (something
     names its item, the stock had a key all along, the seller's service
     gave goods, no shop process ended while it was in hand) is delivered,
     one whose item nothing names is not;
  7. no card key reaches two buyers;
  8. no notice tells the seller that a delivery was cut off while every
     payment of that conversation was delivered (one cut off part-way,
     which may have reached the buyer whole and says so, is no false alarm);
  9. a stock that is said to have run out had no key at that moment;
 10. no conversation gets the paid reply more often than it paid;
 11. the shop writes nothing outside its base directory (its working
     directory stays empty).

Standard library only; nothing here talks to the shop.
"""
from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Callable, Optional

DELIVER, NOTICE, EITHER = "deliver", "notice", "either"
STOCK_MARGIN = 5.0   # clock seconds between a draw that found no key and the notice that says so
CONFIRMED = "待收货"
_KEY = re.compile(r"K-\d+-\d+-SOAK")


@dataclass
class Payment:
    n: int               # the order in which the payments were pushed
    conv: str
    buyer: str           # the buyer's marketplace user id
    item: str
    order: str
    road: str            # the road that made it
    expect: str          # DELIVER, NOTICE or EITHER (refined by the judge for api and card items)
    t: float = 0.0       # the core's clock when its first reminder was pushed


@dataclass
class Restock:
    item: str
    before: float        # the core's clock before the import and after it
    after: float
    added: int


@dataclass
class Record:
    payments: list                                   # Payment, in push order
    sends: list                                      # (conversation, text), in arrival order
    notices: list                                    # (process, op, args, core time)
    status: dict                                     # order id -> the book's status
    done_lines: list                                 # the shops' "自动发货完成: ..." lines
    sales: dict = field(default_factory=dict)        # card item -> [(key, conversation, core time)] of its sale record
    restocks: list = field(default_factory=list)     # Restock
    unsure_stock: dict = field(default_factory=dict)  # card item -> core time from which its count is not known
    api_goods: dict = field(default_factory=dict)    # conversation -> True (the service gave goods) / False
    goods_of: Optional[Callable[[str], Optional[str]]] = None  # text -> item id of the goods it carries, or None
    card_items: tuple = ()
    api_items: tuple = ()
    paid_reply: str = ""                             # the configured paid reply, "" for none
    strays: list = field(default_factory=list)       # files the shops wrote in their working directory


def names(text: str, conv: str) -> bool:
    """Whether the notice's text is about this conversation: it names the
    conversation's buyer ("买家", "用户" or "会话" and the number, as a whole
    number). A number inside another (an order id that embeds it, a list of
    candidate orders) names nothing."""
    return re.search(rf"(?:买家|用户|会话)\s*{re.escape(conv)}(?!\d)", text) is not None


def notice_text(op: str, args) -> str:
    return " ".join(str(a) for a in args[1:]) if args else ""


def notice_kind(op: str, text: str) -> Optional[str]:
    """What a notice tells the seller of a payment: "sent" (the content went
    out, its confirmation did not), "cut" (a delivery was cut off),
    "cut_confirm" (cut off, and asks to confirm by hand once delivered), "unsent"
    (the payment was not served); None for a notice of no payment."""
    if op in ("ship_hold", "ship_manual"):
        return "unsent"
    if op != "ship_fail":
        return None
    if "发货内容已发出" in text or "平台发货失败" in text or "平台发货没执行" in text:
        return "sent"
    if "中断" in text or "发货记录损坏" in text:
        # A delivery cut off part-way (or one whose record was damaged): the
        # buyer may have it all, and then the notice's request to confirm by
        # hand covers the confirmation.
        return "cut_confirm" if "去发货" in text else "cut"
    return "unsent"


class Judge:
    def __init__(self, record: Record):
        self.r = record
        self.faults: list = []
        self.by_conv: dict = {}
        for p in record.payments:
            self.by_conv.setdefault(p.conv, []).append(p)
        self.got: dict = {}          # conversation -> [item of each goods message]
        self.keys: dict = {}         # card key -> [conversations it reached]
        for conv, text in record.sends:
            item = record.goods_of(text) if record.goods_of else None
            if item is None:
                continue
            self.got.setdefault(conv, []).append(item)
            for key in _KEY.findall(text):
                self.keys.setdefault(key, []).append(conv)
        self.kinds: dict = {}        # conversation -> [notice kind, ...]
        for _proc, op, args, _t in record.notices:
            text = notice_text(op, args)
            kind = notice_kind(op, text)
            if kind is None:
                continue
            for conv in self.about(op, args, text):
                self.kinds.setdefault(conv, []).append(kind)

    def about(self, op: str, args, text: str) -> list:
        """The conversations a notice is about: the one its arguments or its
        text names, or, for a notice that opens with an order ("订单 O…"),
        that order's."""
        if op != "ship_fail":
            return [str(args[1])] if len(args) > 1 and str(args[1]) in self.by_conv else []
        convs = [conv for conv in self.by_conv if names(text, conv)]
        opening = re.match(r"订单 (\S+?) ", text)
        if opening:
            convs += [p.conv for p in self.r.payments if p.order == opening.group(1) and p.conv not in convs]
        return convs

    def fault(self, number: int, text: str):
        self.faults.append(f"{number}: {text}")

    # -- what each conversation received
    def delivered(self, conv: str) -> int:
        items = {p.item for p in self.by_conv.get(conv, [])}
        return sum(1 for item in self.got.get(conv, []) if item in items)

    def delivered_payments(self, conv: str) -> list:
        """The conversation's payments taken as served, in push order."""
        return self.by_conv[conv][: self.delivered(conv)]

    def confirmed(self, order: str) -> bool:
        return self.r.status.get(order) == CONFIRMED

    # -- the invariants
    def goods(self):
        for conv, items in self.got.items():
            paid = [p.item for p in self.by_conv.get(conv, [])]
            for item in items:
                if item not in paid:
                    self.fault(1, f"{conv} received goods of {item} but paid for {paid or 'nothing'}")
            if len(items) > len(paid):
                self.fault(2, f"{conv} received goods {len(items)} times ({items}) for {len(paid)} payment(s)")

    def confirmations(self):
        per_buyer: dict = {}
        for p in self.r.payments:
            entry = per_buyer.setdefault((p.buyer, p.item), [0, 0, []])
            entry[2].append(p.order)
            if self.confirmed(p.order):
                entry[0] += 1
        for (buyer, item), entry in per_buyer.items():
            convs = {p.conv for p in self.r.payments if p.buyer == buyer}
            entry[1] = sum(1 for conv in convs for got in self.got.get(conv, []) if got == item)
            confirmed, received, orders = entry
            if confirmed and not received:
                self.fault(3, f"buyer {buyer}'s order(s) of {item} confirmed ({orders}), but the buyer received nothing of it")
            elif confirmed > received:
                self.fault(3, f"buyer {buyer} has {confirmed} confirmed orders of {item} for {received} deliveries")

    def successes(self):
        for _proc, op, args, _t in self.r.notices:
            if op == "ship_ok" and len(args) > 1 and not self.delivered(str(args[1])):
                self.fault(4, f"ship_ok for {args[1]}, who got no goods")
            text = notice_text(op, args)
            if notice_kind(op, text) == "sent":
                for conv in self.about(op, args, text):
                    if not self.delivered(conv):
                        self.fault(4, f"told the content went out to {conv}, which got nothing: {text[:120]}")
        for line in self.r.done_lines:
            if not line.endswith("，平台已发货") or "-> 用户 " not in line:
                continue
            conv = line.split("-> 用户 ")[1].split("，")[0]
            if not any(self.confirmed(p.order) for p in self.by_conv.get(conv, [])):
                orders = [p.order for p in self.by_conv.get(conv, [])]
                self.fault(4, f"told 平台已发货 for {conv}, but none of its orders {orders} is confirmed")

    def notices_for_each(self):
        for conv, payments in self.by_conv.items():
            kinds = self.kinds.get(conv, [])
            served = self.delivered(conv)
            unsent = len(payments) - min(served, len(payments))
            confirmed = sum(1 for p in payments if self.confirmed(p.order))
            unconfirmed = max(0, min(served, len(payments)) - confirmed)
            told_unsent = sum(1 for k in kinds if k in ("unsent", "cut", "cut_confirm"))
            told_sent = sum(1 for k in kinds if k in ("sent", "cut_confirm"))
            if told_unsent < unsent:
                what = ", ".join(f"{p.order} ({p.item}, {p.road})" for p in payments[served:])
                self.fault(5, f"{conv}: {unsent} payment(s) got nothing ({what}), {told_unsent} notice(s) say so")
            if told_sent < unconfirmed:
                self.fault(5, f"{conv}: {unconfirmed} delivery(ies) left unconfirmed "
                              f"({[p.order for p in payments]}), {told_sent} notice(s) say so")

    def outcomes(self):
        api_items, card_items = set(self.r.api_items), set(self.r.card_items)
        for conv, payments in self.by_conv.items():
            served = set(id(p) for p in self.delivered_payments(conv))
            for p in payments:
                expect, why = p.expect, "which nothing names"
                if expect == DELIVER and p.item in api_items:
                    goods = self.r.api_goods.get(p.conv)
                    expect = DELIVER if goods else (NOTICE if goods is False else EITHER)
                    why = "for which the seller's service gave no goods"
                if expect == DELIVER and p.item in card_items and not self.stock_had_key(p):
                    expect = EITHER
                if expect == DELIVER and id(p) not in served:
                    self.fault(6, f"{conv} paid for {p.item} ({p.road}, order {p.order}), which the shop can "
                                  f"serve, and got nothing")
                if expect == NOTICE and id(p) in served:
                    self.fault(6, f"{conv} paid for {p.item} ({p.road}), {why}, and got goods")

    def stock_had_key(self, p: Payment) -> bool:
        """Whether the soak can tell that the stock held a key for this
        payment whenever the shop may have drawn for it: some key was in stock
        from its first reminder to the end of the run, by the restocks and the
        sales on record. Unknown stock counts as none."""
        unsure = self.r.unsure_stock.get(p.item)
        if unsure is not None:
            return False
        return self.stock_at(p.item, p.t) > 0 and self.lowest_stock_after(p.item, p.t) > 0

    def stock_at(self, item: str, t: float) -> int:
        """Keys surely in stock at core time t: the imports done by then (a
        few clock seconds before it, as a refusal is told a moment after the
        draw failed), less the sales stamped by then."""
        added = sum(r.added for r in self.r.restocks if r.item == item and r.after <= t - STOCK_MARGIN)
        sold = sum(1 for _key, _conv, ts in self.r.sales.get(item, []) if ts <= t)
        return added - sold

    def lowest_stock_after(self, item: str, t: float) -> int:
        moments = [t] + [ts for _k, _c, ts in self.r.sales.get(item, []) if ts > t]
        return min(self.stock_at(item, m) for m in moments)

    def keys_reach_one_buyer(self):
        for key, convs in self.keys.items():
            buyers = {p.buyer for conv in convs for p in self.by_conv.get(conv, [])} or set(convs)
            if len(set(convs)) > 1 or len(buyers) > 1:
                self.fault(7, f"card key {key} reached {sorted(set(convs))}")

    def no_false_alarms(self):
        for conv, kinds in self.kinds.items():
            payments = self.by_conv[conv]
            # A delivery cut off part-way may well have reached the buyer
            # whole; its notice says so ("cut_confirm") and is no false alarm.
            if "cut" in kinds and self.delivered(conv) >= len(payments):
                self.fault(8, f"{conv}: a notice says its delivery was cut off, but every payment of it was "
                              f"delivered")

    def shortage_claims(self):
        for _proc, op, args, t in self.r.notices:
            text = notice_text(op, args)
            if op != "ship_fail" or "库存不足" not in text:
                continue
            for item in self.r.card_items:
                unsure = self.r.unsure_stock.get(item)
                if f"[{item}]" not in text or (unsure is not None and t >= unsure):
                    continue
                if self.stock_at(item, t) > 0:
                    self.fault(9, f"told the stock of {item} ran out at {t:.1f}, when it held "
                                  f"{self.stock_at(item, t)} key(s): {text[:100]}")

    def paid_replies(self):
        if not self.r.paid_reply:
            return
        counts: dict = {}
        for conv, text in self.r.sends:
            if text == self.r.paid_reply:
                counts[conv] = counts.get(conv, 0) + 1
        for conv, n in counts.items():
            if n > len(self.by_conv.get(conv, [])):
                self.fault(10, f"{conv} got the paid reply {n} times for {len(self.by_conv.get(conv, []))} payment(s)")

    def run(self) -> list:
        self.goods()
        self.confirmations()
        self.successes()
        self.notices_for_each()
        self.outcomes()
        self.keys_reach_one_buyer()
        self.no_false_alarms()
        self.shortage_claims()
        self.paid_replies()
        if self.r.strays:
            self.fault(11, f"the shop wrote outside its base directory: {', '.join(self.r.strays[:6])}")
        return self.faults


def dump(record: Record) -> str:
    """The record as JSON text, to read a failing run again."""
    import dataclasses
    import json
    doc = {f.name: getattr(record, f.name) for f in dataclasses.fields(record) if f.name != "goods_of"}
    doc["payments"] = [dataclasses.asdict(p) for p in record.payments]
    doc["restocks"] = [dataclasses.asdict(r) for r in record.restocks]
    return json.dumps(doc, ensure_ascii=False, indent=1)


def faults(record: Record) -> list:
    return Judge(record).run()
