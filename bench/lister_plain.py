"""The local item list's algorithms in plain Python: the reference that
bench_lister_items.py measures app.lister against (same inputs, same results)."""
import math
import re
import time

_ID_KEY_RE = re.compile(r"(?:itemId|item_id|id)=(\d{8,20})")
_ID_BARE_RE = re.compile(r"(?<!\d)(\d{8,20})(?!\d)")
_SEP_RE = re.compile(r"[\s,;，；、]+")


def _f(v, d=0.0):
    try:
        x = float(v)
    except (TypeError, ValueError):
        return d
    return x if math.isfinite(x) else d


def _t(v, fallback=""):
    return str(v or fallback).strip() or fallback


def normalize_item(it, now):
    it = it or {}
    return {"item_id": _t(it.get("item_id")), "title": _t(it.get("title")), "desc": _t(it.get("desc")),
            "account_id": _t(it.get("account_id")), "account_name": _t(it.get("account_name")),
            "price": _f(it.get("price")), "status": _t(it.get("status"), "UNKNOWN"),
            "image_url": _t(it.get("image_url")), "source": _t(it.get("source"), "manual"),
            "note": _t(it.get("note")), "added_at": _f(it.get("added_at"), now),
            "checked_at": _f(it.get("checked_at")), "online": bool(it.get("online")),
            "last_error": _t(it.get("last_error"))}


def parse_item_id(text):
    if not text:
        return ""
    t = str(text).strip()
    if not t:
        return ""
    m = _ID_KEY_RE.search(t) or _ID_BARE_RE.search(t)
    return m.group(1) if m else ""


def split_item_ids(raw_text):
    if not raw_text or not str(raw_text).strip():
        return []
    return [(c, parse_item_id(c)) for c in _SEP_RE.split(str(raw_text)) if c.strip()]


class PlainLister:
    def __init__(self, store):
        self.config = store

    def my_items(self):
        raw = (self.config.section("listing") or {}).get("my_items") or []
        now = time.time()
        return [normalize_item(x, now) for x in raw]

    def save_my_items(self, items):
        out, seen, now = [], set(), time.time()
        for x in items or []:
            it = normalize_item(x, now)
            if not it["item_id"] or it["item_id"] in seen:
                continue
            seen.add(it["item_id"])
            out.append(it)
        self.config.update({"listing": {"my_items": out}})
        return out

    def remove_my_items(self, item_ids):
        ids = {str(x).strip() for x in (item_ids or [])} - {""}
        if not ids:
            return {"error": "未指定要删除的商品"}
        kept = [it for it in self.my_items() if it["item_id"] not in ids]
        removed = len(self.my_items()) - len(kept)
        self.save_my_items(kept)
        return {"ok": True, "removed": removed, "total": len(kept)}
