"""The merge of an on-sale list into the local item list in plain Python:
the reference that bench_lister_sync.py measures app.lister's
sync_from_online against (same inputs, same counters and list)."""
import math
import time

from lister_plain import PlainLister, normalize_item

_ONLINE = {"在售": "ON_SALE", "在售中": "ON_SALE", "0": "ON_SALE", "已下架": "OFF_SHELF", "下架": "OFF_SHELF",
           "1": "OFF_SHELF", "草稿": "DRAFT", "审核中": "AUDIT", "审核": "AUDIT", "被驳回": "REJECT", "已驳回": "REJECT"}
_STATES = ("ON_SALE", "DRAFT", "AUDIT", "OFF_SHELF", "REJECT", "UNKNOWN")
_NOT_FOUND = "线上未找到该商品，可能已下架或删除"


def online_status_to_local(s):
    if s is None:
        return "UNKNOWN"
    s = str(s).strip()
    if not s:
        return "UNKNOWN"
    return s if s in _STATES else _ONLINE.get(s, "UNKNOWN")


def online_price(row):
    v = row.get("price_value")
    if isinstance(v, bool) or not isinstance(v, (int, float, str)):
        return None
    try:
        x = float(v)
    except ValueError:
        return None
    return x if math.isfinite(x) and 0 < x <= 99999999 else None


class PlainSync(PlainLister):
    def sync_from_online(self, account_id, online_items):
        index = {}
        for r in online_items:
            if isinstance(r, dict) and str(r.get("item_id") or ""):
                index[str(r["item_id"])] = r
        if not index:
            return {"ok": True, "added": 0, "updated": 0, "missing": 0, "items": self.my_items(),
                    "note": "该账号当前没有在售商品"}
        known, names = set(), {}
        for a in self.config.get().get("accounts") or []:
            if isinstance(a, dict):
                aid = str(a.get("id") or "")
                known.add(aid)
                names[aid] = str(a.get("name") or "").strip()
        own = names.get(account_id, "")
        items = self.my_items()
        local = {}
        for i, e in enumerate(items):
            local.setdefault(e["item_id"], i)
        added = updated = missing = orphan = 0
        for iid, row in index.items():
            if iid in local:
                e = items[local[iid]]
                if str(row.get("title") or ""):
                    e["title"] = str(row["title"])
                p = online_price(row)
                if p is not None:
                    e["price"] = p
                e["status"] = online_status_to_local(row.get("status", ""))
                owner = e["account_id"]
                if owner and owner not in known:
                    e.update(account_id=account_id, account_name=own, last_error="")
                elif not owner:
                    e.update(account_id=account_id, account_name=own)
                if names.get(e["account_id"]):
                    e["account_name"] = names[e["account_id"]]
                if row.get("image_url"):
                    e["image_url"] = str(row["image_url"])
                e.update(online=True, checked_at=time.time(), last_error="")
                updated += 1
            else:
                items.append(normalize_item({
                    "item_id": iid, "title": row.get("title", ""), "account_id": account_id,
                    "account_name": row.get("account_name", ""), "price": online_price(row) or 0.0,
                    "status": online_status_to_local(row.get("status", "")), "source": "online",
                    "image_url": str(row.get("image_url") or ""), "online": True, "added_at": time.time(),
                    "checked_at": time.time()}, time.time()))
                added += 1
        seen = set()
        for e in items:
            iid = e["item_id"]
            if not iid or iid in seen or iid in index:
                seen.add(iid)
                continue
            seen.add(iid)
            owner = e["account_id"]
            if owner and owner in known and owner != account_id:
                continue
            e["online"] = False
            if owner and owner not in known:
                orphan += 1
                e["status"] = "OFF_SHELF"
                e["last_error"] = ("所属账号（" + (e["account_name"] or owner) +
                                   "）已被删除，无法核实在售状态；该商品不会出现在任何账号的刷新结果里")
            else:
                missing += 1
                if e["status"] != "OFF_SHELF":
                    e["last_error"] = _NOT_FOUND
        total = len(items)
        self.save_my_items(items)
        return {"ok": True, "added": added, "updated": updated, "missing": missing, "orphan": orphan,
                "total": total, "items": self.my_items()}
