"""The local item list of app.lister against the same algorithms in plain
Python (lister_plain.py), in the same run, conversions at the boundary
included: my_items() over 10,000 raw entries followed by the shipper's filter
(owner and on-sale status), remove_my_items of 500 ids from 10,000, and
split_item_ids of a 10,000-line paste. The store hands out copies prepared
before the timing, so the figures are the lister's own. The shipper's filter
is the same plain Python on both sides: the first row's figures and ratio are
of the lister call, the filter's own time is printed below the table.

Run: PYTHONPATH=. $(tools/python) bench/bench_lister_items.py
"""
import copy
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))

from app import lister as L  # noqa: E402

import lister_plain  # noqa: E402

N = 10_000
ROUNDS = 5


class PreparedStore:
    """section() hands out the next prepared copy; update() keeps the patch."""

    def __init__(self, section, copies):
        self._copies = [copy.deepcopy(section) for _ in range(copies)]
        self.last_patch = None

    def section(self, name):
        return self._copies.pop()

    def update(self, patch):
        self.last_patch = patch

    def get(self):  # the rest of a store's face, unused here
        return {}

    def feature(self, name, default):
        return default


def raw_items():
    out = []
    for n in range(N):
        out.append({"item_id": 10_000_000_000 + n if n % 3 else f" {10_000_000_000 + n} ",
                    "title": f"  商品 {n} ", "price": str(n / 10), "status": ("ON_SALE", "OFF_SHELF", " UNKNOWN ")[n % 3],
                    "account_id": ("a1", "a2", "")[n % 3], "added_at": 1.7e9 + n, "online": n % 2,
                    "extra": {"k": n}})
    return out


def shipper_filter(items, account_id):
    return [i for i in items if (not i["account_id"] or i["account_id"] == account_id)
            and i["status"] in ("ON_SALE", "UNKNOWN")]


def best_of(fn):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def run():
    section = {"my_items": raw_items()}
    ids = [str(10_000_000_000 + n) for n in range(0, N, N // 500)][:500]
    paste = "\n".join((f"https://www.goofish.com/item?id={10_000_000_000 + n}&spm=a" if n % 2 else
                       f"{10_000_000_000 + n}，") for n in range(N))
    rows = []

    def measure(name, native, plain, same, target=3.0):
        t_native, r_native = best_of(native)
        t_plain, r_plain = best_of(plain)
        assert same(r_native, r_plain), name
        rows.append((name, t_native, t_plain, target))
        return r_native

    fast = L.Lister(PreparedStore(section, ROUNDS * 2 + 2))
    slow = lister_plain.PlainLister(PreparedStore(section, ROUNDS * 4 + 2))
    listed = measure("my_items + shipper filter", fast.my_items, slow.my_items,
                     lambda a, b: a == b and [i["item_id"] for i in shipper_filter(a, "a1")] ==
                     [i["item_id"] for i in shipper_filter(b, "a1")], target=2.0)
    t_filter, _ = best_of(lambda: shipper_filter(listed, "a1"))
    measure("remove_my_items 500 of 10,000", lambda: fast.remove_my_items(ids),
            lambda: slow.remove_my_items(ids), lambda a, b: a == b, target=2.0)
    measure("split_item_ids 10,000 lines", lambda: L.split_item_ids(paste),
            lambda: lister_plain.split_item_ids(paste), lambda a, b: a == b)

    print(f"{'operation':34} {'native ms':>10} {'plain ms':>10} {'speed-up':>9} {'target':>7}")
    for name, t_native, t_plain, target in rows:
        print(f"{name:34} {t_native * 1e3:10.2f} {t_plain * 1e3:10.2f} {t_plain / t_native:8.1f}x "
              f"{'>=' + format(target, '.0f') + 'x':>7}")
    print(f"(the shipper filter, plain Python on both sides: {t_filter * 1e3:.2f} ms)")
    return rows


if __name__ == "__main__":
    run()
