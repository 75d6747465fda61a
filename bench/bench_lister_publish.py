"""The listing engine's publish road against the fake gateway on loopback:
200 one-target publish tasks queued before `start`, run by the worker with
the publish throttle lowered to 0 (`_publish_gap`), against the same 200
payloads sent straight through MarketApis.publish_item in the same run. Then
the same with every 25th answer cut off after it arrived. Checks that the
gateway saw each title exactly once and that listing.my_items gained each
new id exactly once.

Run: PYTHONPATH=tests/py:tests/py/host:. $(tools/python) bench/bench_lister_publish.py [tasks]
"""
import collections
import os
import pathlib
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (ROOT, ROOT / "tests" / "py", ROOT / "tests" / "py" / "host"):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))

os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
os.environ.setdefault("STALLHAND_LOG_LEVEL", "warning")
# the worker's first 3 s wait shrinks; the client's own time-out (20 s) stays above a second
os.environ.setdefault("STALLHAND_TIME_SCALE", "10")

from fakes import market as fm  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "", "gps": ""}
CAT = {"cat_id": "50011111", "cat_name": "卡", "channel_cat_id": "1", "tb_cat_id": ""}


class Gateway:
    """The publish API: a new id per answer; every `cut`-th answer is cut off
    after the item was made."""

    def __init__(self, cut=0):
        self.lock = threading.Lock()
        self.titles = collections.Counter()
        self.answered = {}  # title -> id the client received
        self.cut = cut
        self.n = 0

    def __call__(self, rec):
        title = fm.data_of(rec)["itemTextDTO"]["title"]
        with self.lock:
            self.n += 1
            self.titles[title] += 1
            item_id = str(900000000 + self.n)
            if self.cut and self.n % self.cut == 0:
                return fm.dropped("partial")
            self.answered[title] = item_id
        return fm.success({"itemId": item_id})


def template(n):
    return {"name": "t", "title": f"商品{n:04d}", "price": 9.9, "stock": 1, "images": ["https://img.example.test/a.jpg"],
            "location": dict(LOC), **CAT}


def run_engine(L, ma, market, count, cut):
    from config_store import ConfigStore
    gw = Gateway(cut)
    market.route(ma.PUBLISH_API, gw)
    store = ConfigStore({"listing": {"enabled": True, "dry_run": False}})
    lister = L.Lister(store)
    lister._publish_gap = 0
    client = ma.MarketApis(COOKIE)
    lister.attach_client_provider(lambda a: (client, "店"))
    tasks = [lister._new_task("publish", [{"account_id": "a", "account_name": "店", "template": template(n)}], {})
             for n in range(count)]
    began = time.perf_counter()
    lister.start()
    deadline = time.monotonic() + 600
    while any(t["status"] not in ("done", "failed", "cancelled") for t in tasks) and time.monotonic() < deadline:
        time.sleep(0.01)
    elapsed = time.perf_counter() - began
    lister.stop()
    ids = [i["item_id"] for i in lister.my_items()]
    once = all(v == 1 for v in gw.titles.values()) and len(gw.titles) == count
    listed = sorted(ids) == sorted(gw.answered.values()) and len(ids) == len(set(ids))
    failed = sum(t["fail"] for t in tasks)
    return elapsed, once, listed, failed


def run_direct(L, ma, market, count, cut):
    from config_store import ConfigStore
    gw = Gateway(cut)
    market.route(ma.PUBLISH_API, gw)
    lister = L.Lister(ConfigStore({}))
    client = ma.MarketApis(COOKIE)
    payloads = []
    for n in range(count):
        t = L.Lister._normalize_template(template(n))
        payloads.append(lister.build_payload(t, apis=client, account_id="a", image_infos=[
            {"url": "https://img.example.test/a.jpg", "width": 0, "height": 0}], cat_info=CAT, location=LOC))
    began = time.perf_counter()
    results = [client.publish_item(p) for p in payloads]
    elapsed = time.perf_counter() - began
    once = all(v == 1 for v in gw.titles.values()) and len(gw.titles) == count
    return elapsed, once, sum(1 for r in results if "error" in r)


def main(count=200):
    from app import lister as L
    from app import market_apis as ma
    with fm.FakeMarket() as market:
        os.environ.update(market.client_env())
        print(f"{count} one-target publish tasks, throttle 0, clock x{os.environ['STALLHAND_TIME_SCALE']}")
        print(f"{'run':<28}{'seconds':>9}{'tasks/s':>10}{'ratio':>8}  once  listed  failed")
        for cut in (0, 25):
            market.reset()
            d_time, d_once, d_failed = run_direct(L, ma, market, count, cut)
            market.reset()
            e_time, e_once, e_listed, e_failed = run_engine(L, ma, market, count, cut)
            tag = "every 25th cut off" if cut else "all answered"
            print(f"{'direct publish_item, ' + tag:<28}{d_time:>9.3f}{count / d_time:>10.1f}{'1.00':>8}  "
                  f"{'yes' if d_once else 'NO':<4}  {'-':<6}  {d_failed}")
            print(f"{'worker, ' + tag:<28}{e_time:>9.3f}{count / e_time:>10.1f}{e_time / d_time:>8.2f}  "
                  f"{'yes' if e_once else 'NO':<4}  {'yes' if e_listed else 'NO':<6}  {e_failed}")
            if not (d_once and e_once and e_listed):
                print("FAILED: a title reached the gateway twice or the local list lost/duplicated an id")
                return 1
    print("(the worker's time includes its first wait of 3 s of clock time)")
    return 0


if __name__ == "__main__":
    sys.exit(main(*(int(a) for a in sys.argv[1:2])))
