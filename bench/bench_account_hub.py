"""100 accounts of one hub against the fake IM gateway on loopback (the
fakes in a child process, so the figures are the accounts' alone):
load_all, start_all (until it returns and until every account is
connected); after an idle spell, resident memory and threads per account
(client and shipper together) and the CPU of all while idle; stop_all (until
it returns and until the thread count is back at its baseline).

Targets: <= 1 MiB and <= 5 threads per account, <= 2 % of one core for all
while idle, stop_all back at the baseline within 5 s.

Run: PYTHONPATH=tests/py:tests/py/host:. $(tools/python) bench/bench_account_hub.py [accounts] [idle seconds]
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from footprint import FAKES, status, threads

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (ROOT, ROOT / "tests" / "py", ROOT / "tests" / "py" / "host"):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))

os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
os.environ.setdefault("STALLHAND_LOG_LEVEL", "warning")


def thread_names():
    out = set()
    for task in pathlib.Path("/proc/self/task").iterdir():
        try:
            out.add((task.name, (task / "comm").read_text().strip()))
        except OSError:
            pass
    return out


def cpu():
    t = os.times()
    return t.user + t.system


def wait_for(pred, limit):
    start = time.monotonic()
    while not pred() and time.monotonic() - start < limit:
        time.sleep(0.02)
    return time.monotonic() - start, pred()


def main(count=100, idle=20.0, scale=5.0):
    base = tempfile.mkdtemp(prefix="bench-hub-")  # the host's folder, where the shop's lock lives
    child = subprocess.Popen([sys.executable, "-c", FAKES, str(ROOT / "tests" / "py")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    assert child.stdin and child.stdout
    try:
        os.environ.update(json.loads(child.stdout.readline()))
        os.environ["STALLHAND_TIME_SCALE"] = str(scale)  # heartbeats every 15 s of clock time
        import paths
        from app import account_hub as ah
        from config_store import ConfigStore

        paths.set_base_dir(base)
        accounts = [{"id": f"a{i:03d}", "name": f"店{i}",
                     "cookie": f"unb={5000000 + i}; _m_h5_tk=t_1; cookie2=c"} for i in range(count)]
        rss0, threads0, names0 = status("VmRSS"), threads(), thread_names()
        hub = ah.AccountHub(ConfigStore({"accounts": accounts}))
        hub.load_all()
        slots = [hub.get_account(a["id"]) for a in accounts]
        states = [slot.state for slot in slots if slot is not None and slot.state is not None]
        assert len(states) == count, "an account without a slot"
        start = time.monotonic()
        hub.start_all()
        returned = time.monotonic() - start
        connected_after, ok = wait_for(lambda: all(s.connected for s in states), 60)
        connected_after += returned
        time.sleep(2.0)
        rss1, threads1 = status("VmRSS"), threads()
        cpu0, wall0 = cpu(), time.monotonic()
        time.sleep(idle)
        cpu1, wall1 = cpu(), time.monotonic()
        start = time.monotonic()
        hub.stop_all()
        stop_returned = time.monotonic() - start
        back_after, back = wait_for(lambda: threads() <= threads0, 30)
        back_after += stop_returned
        left = sorted(thread_names() - names0)
    finally:
        child.stdin.close()
        child.wait(10)
        shutil.rmtree(base, ignore_errors=True)

    print(f"{sum(1 for s in states if s.connected) if not ok else count} of {count} accounts connected "
          f"through one hub (fakes in a child process)")
    print(f"    start_all returned after:      {returned * 1000:9.1f} ms")
    print(f"    all connected after:           {connected_after * 1000:9.1f} ms{'' if ok else ' (not all)'}")
    print(f"    resident memory per account:   {(rss1 - rss0) / count:9,.0f} KiB   (target <= 1024)")
    print(f"    threads per account:           {(threads1 - threads0) / count:9.2f}       (target <= 5)")
    print(f"    CPU of all while idle:         {100 * (cpu1 - cpu0) / (wall1 - wall0):9.2f} % of one core "
          f"(target <= 2)")
    print(f"    stop_all returned after:       {stop_returned * 1000:9.1f} ms")
    print(f"    threads back at baseline after:{back_after * 1000:9.1f} ms{'' if back else ' (not back)'}"
          f"   (target <= 5000)")
    if left:
        print(f"    threads left: {sorted(name for _, name in left)}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100, float(sys.argv[2]) if len(sys.argv) > 2 else 20.0)
