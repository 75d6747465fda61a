"""One real card delivery: the shipper's `_materialize` drawing one key from a
card stock on disk, for stocks whose sent list already holds 0, 10,000 and
100,000 entries. Every draw reads, changes and durably rewrites the stock
file, and for a known buyer first looks through the sent list for an earlier
key to the same buyer (the restart check); a draw for no buyer skips that
check, so the difference between the two is the check's share.

Run: PYTHONPATH=. $(tools/python) bench/bench_materialize.py
"""
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

import shop_paths  # noqa: F401,E402  (sys.path first)

os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
os.environ.setdefault("STALLHAND_LOG_LEVEL", "warning")

ITEM = "712345678"
SIZES = ((0, 200), (10_000, 200), (100_000, 40))     # (sent entries, draws per kind)


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def ms(seconds):
    return f"{seconds * 1000:9.2f} ms"


def write_stock(base, sent, unsent):
    """A stock file with `unsent` keys and `sent` old sales to other buyers."""
    folder = base / "data" / "cards"
    folder.mkdir(parents=True, exist_ok=True)
    old = time.time() - 7 * 86400
    doc = {"item_id": ITEM,
           "keys": [f"KEY-{i:06d}-UNSENT-{i * 7919 % 100000:05d}" for i in range(unsent)],
           "used": [{"key": f"OLD-{i:06d}-SENT", "buyer": f"old{i}", "ts": old + i, "order": f"9{i:012d}"}
                    for i in range(sent)],
           "updated": old}
    (folder / f"{ITEM}.json").write_text(json.dumps(doc, ensure_ascii=False, indent=2), encoding="utf-8")


def durable_write_time(path, data):
    """The floor of one durable save: the stock's bytes written and fsynced
    once (the best of three, so a stray stall of the disk does not count)."""
    best = None
    for _ in range(3):
        start = time.perf_counter()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            os.write(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    path.unlink()
    return best


def deliverer(shipper):
    """The one-key delivery to a buyer, as the pipeline makes it."""
    plan = shipper._build_plan(json.dumps({"itemId": ITEM}), item_id=ITEM)

    def deliver(buyer, order):
        start = time.perf_counter()
        out = shipper._materialize(plan, buyer, order_id=order)
        took = time.perf_counter() - start
        if not out["ok"]:
            raise RuntimeError(f"delivery failed: {out.get('error')}")
        return took
    return deliver


def through_on_paid(shipper):
    """The same delivery through the whole paid-order path (until the shipper
    binds `_materialize`): a reminder that names the item, a recording send;
    no buyer-less draw there, so no share of the check."""
    counter = iter(range(10 ** 9))

    def deliver(buyer, order):
        if not buyer:
            return None
        raw = json.dumps({"1": f"{buyer}@goofish", "3": {"redReminder": "买家已付款"}, "itemId": ITEM,
                          "orderId": order})
        start = time.perf_counter()
        shipper._on_paid(f"{buyer}-{next(counter)}", "c1", raw)
        return time.perf_counter() - start
    return deliver


def main():
    import paths
    from app import shipper as sm
    from config_store import ConfigStore

    config = {"ship": {"rules": [{"item_id": ITEM, "deliver_type": "card", "content": "卡密：{卡密}"}],
                       "platform_confirm": False},
              "features": {"paid_reply": False}}
    shipper = sm.Shipper(ConfigStore(config), lambda cid, to, text: None, None)
    direct = hasattr(sm.Shipper, "_materialize")
    deliver = deliverer(shipper) if direct else through_on_paid(shipper)
    rows = []
    for sent, runs in SIZES:
        base = pathlib.Path(tempfile.mkdtemp(prefix="stallhand-bench-"))
        try:
            paths.set_base_dir(base)
            write_stock(base, sent, 2 * runs + 2)
            deliver("warm-up", "0")
            checked, unchecked = [], []
            for i in range(runs):       # interleaved, so both see the same file sizes
                checked.append(deliver(f"buyer{i}", f"1{i:012d}"))
                unchecked.append(deliver("", f"2{i:012d}"))
            unchecked = [t for t in unchecked if t is not None]
            path = base / "data" / "cards" / f"{ITEM}.json"
            size = path.stat().st_size
            left = len(json.loads(path.read_text(encoding="utf-8"))["keys"])
            floor = durable_write_time(base / "floor.bin", path.read_bytes())
            if left != 2 * runs + 2 - 1 - len(checked) - len(unchecked):
                raise RuntimeError(f"expected one key per delivery, {left} keys left")
        finally:
            paths.set_base_dir(None)
            shutil.rmtree(base, ignore_errors=True)
        share = (max(0.0, statistics.median(checked) - statistics.median(unchecked)) / statistics.median(checked)
                 if unchecked else None)
        rows.append((sent, runs, size, checked, unchecked, share, floor))

    how = "_materialize" if direct else "_on_paid (no _materialize binding yet)"
    print(f"one card delivery ({how} drawing one key; the stock file rewritten durably each time)")
    print(f"  {'sent list':>10} {'draws':>6} {'file':>9}   {'p50':>12} {'p99':>12}   "
          f"{'p50 no check':>12}   restart check share (p50)   {'floor':>12}   p50 / floor (target <= 2x)")
    for sent, runs, size, checked, unchecked, share, floor in rows:
        print(f"  {sent:>10,} {runs:>6} {size / 1e6:>7.1f}MB   {ms(pct(checked, 0.5)):>12} "
              + (f"{ms(pct(checked, 0.99)):>12}   {ms(pct(unchecked, 0.5)):>12}   {share * 100:5.1f} %"
                 if share is not None else f"{ms(pct(checked, 0.99)):>12}   {'-':>12}   -")
              + f"                     {ms(floor):>12}   {pct(checked, 0.5) / floor:5.2f}x")
    print("  floor: writing and fsyncing a file of the stock's size once, in this run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
