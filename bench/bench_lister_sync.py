"""The merge of an account's on-sale list into the local item list:

1. sync_from_online handed 5,000 rows onto a local list of 5,000 entries
   (half of them shared, some owned by removed accounts), against the same
   merge in plain Python (sync_plain.py) in the same run: best time, and the
   peak resident memory each adds (each side in five child processes of its
   own: the best time, the largest peak);
2. sync_from_online(account_id, limit=1000) over a 5,000-card catalog of the
   fake gateway (in a child process): the client reads at most 1,000 in 50
   pages; time, peak memory, and that nothing is marked missing (the read
   stopped at the limit, so it is not the whole list).

The store hands out copies prepared before the timing, so the figures are
the merge's own.

Run: PYTHONPATH=. $(tools/python) bench/bench_lister_sync.py
"""
import copy
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (HERE, ROOT, ROOT / "tests" / "py", ROOT / "tests" / "py" / "host"):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))

os.environ.setdefault("STALLHAND_LOG_QUIET", "1")

from footprint import status  # noqa: E402

N = 5_000
ROUNDS = 5
ACCOUNTS = [{"id": f"a{n}", "name": f" 店{n} "} for n in range(5)]

# Started as `python -c CATALOG <tests/py folder> <cards>`: the fake gateway
# serving that many cards, its client settings as one JSON line.
CATALOG = r"""
import json, sys
sys.path[:0] = [sys.argv[1], sys.argv[1] + "/host"]
from fakes.market import FakeMarket
from fakes.market_ops import MY_ITEM_API, Catalog, item_card
market = FakeMarket().start()
market.route(MY_ITEM_API, Catalog([item_card(str(30_000_000 + n)) for n in range(int(sys.argv[2]))]))
print(json.dumps(market.client_env()), flush=True)
sys.stdin.read()
"""


class PreparedStore:
    """section() and get() hand out the next prepared copy; update() keeps the patch."""

    def __init__(self, doc, copies):
        self._sections = [copy.deepcopy(doc["listing"]) for _ in range(copies)]
        self._docs = [{"accounts": copy.deepcopy(doc["accounts"])} for _ in range(copies)]
        self.last_patch = None

    def section(self, name):
        return self._sections.pop()

    def get(self):
        return self._docs.pop()

    def update(self, patch):
        self.last_patch = patch

    def feature(self, name, default):  # the rest of a store's face, unused here
        return default


def inputs():
    owners = ["a0", "a1", "", "gone1", "gone2"]
    local = [{"item_id": str(10_000_000 + n), "title": f"商品{n}", "account_id": owners[n % 5],
              "account_name": "旧名" if n % 7 else "", "price": n / 10, "status": "ON_SALE",
              "added_at": 1.7e9 + n} for n in range(N)]
    rows = [{"account_id": "a0", "account_name": "店0", "item_id": str(10_000_000 + N // 2 + n),
             "title": "" if n % 9 == 0 else f"线上{n}", "price": f"¥{n}", "price_value": (n % 50) / 2,
             "status": ("在售", "已下架", "9")[n % 3], "status_code": "0", "image_url": f"https://img/{n}.jpg",
             "tags": []} for n in range(N)]
    return {"listing": {"my_items": local}, "accounts": ACCOUNTS}, rows


def best_of(fn):
    times, result = [], None
    for _ in range(ROUNDS):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def one_merge(kind):
    """In a child: best time and the peak memory the merge adds, as JSON."""
    doc, rows = inputs()
    store = PreparedStore(doc, ROUNDS * 3 + 2)
    if kind == "native":
        from app import lister as L
        lister = L.Lister(store)
        run = lambda: lister.sync_from_online("a0", online_items=rows)  # noqa: E731
    else:
        import sync_plain
        lister = sync_plain.PlainSync(store)
        run = lambda: lister.sync_from_online("a0", rows)  # noqa: E731
    base = status("VmRSS")
    seconds, out = best_of(run)
    assert out is not None
    counts = {k: out[k] for k in ("added", "updated", "missing", "orphan", "total")}
    assert store.last_patch is not None, "the sync wrote nothing"
    saved = [(i["item_id"], i["status"], i["price"], i["online"], i["last_error"], i["account_id"], i["title"])
             for i in store.last_patch["listing"]["my_items"]]
    print(json.dumps({"seconds": seconds, "peak_kib": status("VmHWM") - base, "counts": counts,
                      "saved": saved}, ensure_ascii=False))


def child(*args, env=None):
    out = subprocess.run([sys.executable, __file__, *args], capture_output=True, text=True, env=env, check=True)
    return json.loads(out.stdout.splitlines()[-1])


def one_read():
    """In a child, the fake catalog running beside it: one whole-account sync."""
    fake = subprocess.Popen([sys.executable, "-c", CATALOG, str(ROOT / "tests" / "py"), str(N)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert fake.stdin and fake.stdout
    try:
        os.environ.update(json.loads(fake.stdout.readline()))
        from app import lister as L
        from app import market_apis as ma
        from config_store import ConfigStore
        local = [{"item_id": str(10_000_000 + n), "account_id": "a0"} for n in range(N)]
        lister = L.Lister(ConfigStore({"listing": {"my_items": local}, "accounts": ACCOUNTS}))
        api = ma.MarketApis("unb=2200A; _m_h5_tk=tokA_1700000000000; cookie2=ca")
        lister.attach_client_provider(lambda a: (api, "店0"))
        base = status("VmRSS")
        start = time.perf_counter()
        out = lister.sync_from_online("a0", limit=1000)
        seconds = time.perf_counter() - start
        print(json.dumps({"seconds": seconds, "peak_kib": status("VmHWM") - base,
                          "counts": {k: out[k] for k in ("added", "updated", "missing", "orphan", "total")}}))
    finally:
        fake.stdin.close()
        fake.wait(10)


def best_child(kind, runs=5):
    """The merge in `runs` children: the best time, and the largest peak. A
    whole process now and then runs at half speed on a shared machine; the
    best of a few keeps that out of one side's figure alone."""
    results = [child("--merge", kind) for _ in range(runs)]
    best = min(results, key=lambda r: r["seconds"])
    return best | {"peak_kib": max(r["peak_kib"] for r in results)}


def main():
    native, plain = best_child("native"), best_child("plain")
    assert native["counts"] == plain["counts"], (native["counts"], plain["counts"])
    assert native["saved"] == plain["saved"]
    read = child("--read")
    assert read["counts"]["added"] == 1000 and read["counts"]["missing"] == 0 and read["counts"]["orphan"] == 0
    print(f"{'case':44} {'ms':>9} {'peak MiB':>9} {'target':>22}")
    print(f"{'merge 5,000 rows onto 5,000, native':44} {native['seconds'] * 1e3:9.1f} {native['peak_kib'] / 1024:9.1f} "
          f"{'peak <= ' + format(plain['peak_kib'] * 1.5 / 1024, '.1f') + ' (1.5x plain)':>22}")
    print(f"{'merge 5,000 rows onto 5,000, plain Python':44} {plain['seconds'] * 1e3:9.1f} "
          f"{plain['peak_kib'] / 1024:9.1f}")
    print(f"{'speed-up':44} {plain['seconds'] / native['seconds']:8.1f}x {'':9} {'>=2x':>22}")
    print(f"{'read 1,000 of 5,000 cards (50 pages) + merge':44} {read['seconds'] * 1e3:9.1f} "
          f"{read['peak_kib'] / 1024:9.1f}")
    print("counts:", native["counts"], "| limited read:", read["counts"])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--merge"]:
        one_merge(sys.argv[2])
    elif sys.argv[1:2] == ["--read"]:
        one_read()
    else:
        main()
