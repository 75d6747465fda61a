"""The gateway's business answers, to install as handlers on the fake gateway
(`market.route(api, handler)` / `Gateway.handle`) or to script:

- the on-sale item list with paging (`Catalog`, `item_card`);
- the conversation list's records (`conversation`, as SESSION_SYNC answers
  them in {"sessions": [...]});
- readers for what a gateway request carried (`data_of`).

Scripted replies (`market.script`) still go first. Standard library only.
"""
from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Optional

try:
    from fakes.gateway import data_of, ret, success
    from fakes.http_peer import Recorded, Reply
except ImportError:  # imported as a sibling module
    from gateway import data_of, ret, success
    from http_peer import Recorded, Reply

MY_ITEM_API = "mtop.idle.web.xyh.item.list"

__all__ = ["MY_ITEM_API", "Catalog", "conversation", "data_of", "item_card"]


# ---------------------------------------------------------------- on-sale list --

@dataclass
class Catalog:
    """The on-sale list, served in pages of the requested size.

    `cards` are item cards ({"cardData": {...}}); `top` is served as "topItem"
    on every page (the client must read it on page 1 only); `repeat_after`
    makes every page after that number repeat the last real page while still
    announcing a next page; `fail_pages` answers those page numbers with an
    unknown code (the ladder gives up after its retries)."""
    cards: list
    top: Optional[dict] = None
    repeat_after: Optional[int] = None
    fail_pages: tuple = ()
    asked: list = field(default_factory=list)   # (pageNumber, pageSize, userId)

    def __call__(self, rec: Recorded) -> Reply:
        data = data_of(rec)
        page, size = data["pageNumber"], data["pageSize"]
        self.asked.append((page, size, data.get("userId")))
        if page in self.fail_pages:
            return ret("FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙", api=MY_ITEM_API)
        shown = page
        if self.repeat_after is not None and page > self.repeat_after:
            shown = self.repeat_after
        chunk = self.cards[(shown - 1) * size: shown * size]
        more = shown * size < len(self.cards) or (self.repeat_after is not None and page >= self.repeat_after)
        doc = {"cardList": chunk, "nextPage": more}
        if self.top is not None:
            doc["topItem"] = self.top
        return success(doc, api=MY_ITEM_API)


def item_card(item_id, title=None, price="9.9", status=0, wrap=True, **fields) -> dict:
    d = {"id": item_id, "title": title if title is not None else f"商品{item_id}",
         "priceInfo": {"preText": "¥", "price": price}, "itemStatus": status,
         "picInfo": {"picUrl": f"https://img.example.test/{item_id}.jpg"}}
    d.update(fields)
    return {"cardData": d} if wrap else d


# ---------------------------------------------------------------- conversations --

def conversation(session_id, user_id, nick, ts, item=None, **extra) -> dict:
    """One record of the conversation list: the session with its peer, the
    last message's summary and, with `item`, the item id in its "extJson"."""
    raw = {"session": {"sessionId": session_id, "sessionType": 1, "userInfo": {"nick": nick, "userId": user_id}},
           "message": {"summary": {"unread": 0, "summary": "你好", "ts": ts}}}
    if item is not None:
        raw["session"]["extJson"] = json.dumps({"itemId": item})
    raw.update(extra)
    return raw
