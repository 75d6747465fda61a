"""The live messaging client against the fake IM gateway on loopback.

(1) One account: a buyer's message pushed by the fake, answered by a global
    keyword rule, until the send frame is back at the fake: p50 and p99
    latency one message at a time, and messages per second for a burst.
    Reference: the fake's own round trip on the same connection (a frame
    pushed to the client and its acknowledgement back), measured the same way.
(2) The client alone, against a lean peer in a process of its own
    (`im_peer.py`) that writes pushes encoded beforehand: the span from the
    last byte of a push written to the reply frame read, less the transport's
    own round trip (a WebSocket ping and its pong on the same connection), is
    what the client adds; and the replies per second of a burst of pushes
    written back to back, on one account and on ten at once. Once with the
    test suite's host objects, once with the same objects without their call
    record (each host call deep-copied into a list for the tests).
    (1) stays as it was, for comparison with the figures before.
(3) 100 accounts connected to the fake in one process: resident memory and
    threads per account, and the CPU the clients use while idle (heartbeats
    only). The fakes run in a child process here, so the figures are the
    clients' alone.

Run (one part: `one`, `client` or `many`): STALLHAND_APP_ROOT=build-dir/out PYTHONPATH=tests/py:tests/py/host:build-dir/out \
       $(tools/python) bench/bench_live_link.py
"""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

from footprint import FAKES, status, threads

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (ROOT / "tests" / "py", ROOT / "tests" / "py" / "host"):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))

os.environ.setdefault("STALLHAND_LOG_QUIET", "1")
os.environ.setdefault("STALLHAND_LOG_LEVEL", "warning")

CONFIG = {"features": {"auto_reply": True},
          "reply": {"cooldown_seconds": 0, "default_reply": "在的",
                    "rules": [{"keyword": "发货", "reply": "付款后自动发货", "name": "发货"}]}}
SEND_LWP = "/r/MessageSend/sendByReceiverScope"


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def ms(seconds):
    return f"{seconds * 1000:8.2f} ms"


# ------------------------------------------------------------ (1) latency --

def one_account(n=300, burst=500):
    from fakes.im_server import FakeImServer, chat_message
    from fakes.market import FakeMarket

    with FakeMarket() as market, FakeImServer() as im:
        im.serve_tokens(market)
        os.environ.update(im.client_env(market.client_env()))
        from app import live_link as ll
        from config_store import ConfigStore
        from state import RuntimeState

        client = ll.DivuziDidova(ConfigStore(CONFIG), RuntimeState(), "unb=2200123; _m_h5_tk=t_1; cookie2=c")
        client.ensure_started()
        conn = im.wait_connections(1)[0]
        im.wait_lwp("/r/SyncStatus/ackDiff", conn=conn)
        time.sleep(0.3)

        # Arrivals are noted as frames come in (on the fake's loop thread),
        # each frame parsed once: scanning the whole record for every wait
        # would cost more than what is measured.
        import threading
        arrived, events, counts = {}, {}, {"sends": 0}
        lock = threading.Lock()

        def note(_conn, frame):
            doc = frame.json
            if not isinstance(doc, dict):
                return
            if doc.get("lwp") == SEND_LWP:
                key = doc["body"][0]["cid"]
                counts["sends"] += 1
            elif doc.get("code") == 200:
                key = doc.get("headers", {}).get("mid")
            else:
                return
            with lock:
                arrived[key] = frame.time
                ev = events.get(key)
            if ev:
                ev.set()

        im.on_frame = note

        def round_trip(key, push):
            ev = threading.Event()
            with lock:
                events[key] = ev
            start = time.monotonic()
            push()
            if not ev.wait(10):
                raise RuntimeError(f"no answer for {key}")
            return arrived[key] - start

        echo, reply = [], []
        for i in range(n):
            mid = f"bench-{i} 0"
            echo.append(round_trip(mid, lambda: im.send_json({"headers": {"mid": mid}, "lwp": "/s/vulcan"})))
            cid = f"c{i}"
            reply.append(round_trip(f"{cid}@goofish",
                                    lambda: im.push_messages(chat_message(f"b{i}", "几天发货", cid=cid))))

        # a burst: every message in a push of its own, as fast as the fake sends them
        before = counts["sends"]
        last_key = f"burst{burst - 1}@goofish"
        done = threading.Event()
        with lock:
            events[last_key] = done
        start = time.monotonic()
        for i in range(burst):
            im.push_messages(chat_message(f"x{i}", "几天发货", cid=f"burst{i}"))
        done.wait(60)
        rate = (counts["sends"] - before) / (arrived[last_key] - start)
        client.stop()

    print("(1) one account, keyword reply through the fake IM gateway (loopback)")
    print(f"    {'':28}{'p50':>11}{'p99':>11}")
    print(f"    {'fake round trip (ack)':28}{ms(pct(echo, 0.5)):>11}{ms(pct(echo, 0.99)):>11}")
    print(f"    {'message -> reply frame':28}{ms(pct(reply, 0.5)):>11}{ms(pct(reply, 0.99)):>11}")
    print(f"    ratio reply / round trip: p50 {pct(reply, 0.5) / pct(echo, 0.5):.2f}, "
          f"p99 {pct(reply, 0.99) / pct(echo, 0.99):.2f}")
    print(f"    burst of {burst}: {rate:,.0f} replies/s (the fake pushes one frame per message)")


# ------------------------------------------------------------ (2) the client alone --

TARGET_P50, TARGET_P99, TARGET_RATE = 0.5e-3, 2e-3, 5000


def quiet_hosts():
    """The test suite's host objects without their call record (every call
    deep-copied into a list, for the tests to read): what a host costs when
    it only does its job."""
    from config_store import ConfigStore
    from state import RuntimeState

    class QuietStore(ConfigStore):
        def _check(self, op, arg=None):
            pass

    class QuietState(RuntimeState):
        def _check(self, op, args=(), kwargs=None):
            pass

    return QuietStore, QuietState


def client_alone(n=2000, burst=5000, accounts=10, quiet=False):
    child = subprocess.Popen([sys.executable, str(HERE / "im_peer.py"), str(ROOT / "tests" / "py")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    to_peer, from_peer = child.stdin, child.stdout
    assert to_peer and from_peer

    def ask(command, timeout=300):
        to_peer.write(command + "\n")
        to_peer.flush()
        answer = json.loads(from_peer.readline())
        if "error" in answer:
            raise RuntimeError(f"{command}: {answer['error']}")
        return answer

    try:
        os.environ.update(json.loads(from_peer.readline()))
        from app import live_link as ll
        if quiet:
            ConfigStore, RuntimeState = quiet_hosts()
        else:
            from config_store import ConfigStore
            from state import RuntimeState

        def client(i):
            c = ll.DivuziDidova(ConfigStore(CONFIG), RuntimeState(), f"unb={2200100 + i}; _m_h5_tk=t_1; cookie2=c")
            c.ensure_started()
            return c

        clients = [client(0)]
        ask("wait 1")
        time.sleep(0.3)
        lat = ask(f"latency {n}")
        one = ask(f"burst {burst} 1")
        clients += [client(i) for i in range(1, accounts)]
        ask(f"wait {accounts}")
        time.sleep(0.3)
        many = ask(f"burst {burst} {accounts}")
        for c in clients:
            c.stop()
    finally:
        to_peer.close()
        child.wait(30)

    floor = pct(lat["ping"], 0.5)
    added = [r - floor for r in lat["reply"]]

    def rate(b):
        per = b["per"]
        span = max(p["last"] for p in per) - min(p["start"] for p in per)
        return sum(p["replies"] for p in per) / span, min(p["replies"] / (p["last"] - p["start"]) for p in per)

    def mark(ok):
        return "meets" if ok else "MISSES"

    one_rate, _ = rate(one)
    many_rate, many_slowest = rate(many)
    p50, p99 = pct(added, 0.5), pct(added, 0.99)
    hosts = "hosts without call record" if quiet else "the test suite's host objects"
    print(f"(2) the client alone: pushes encoded beforehand, a peer of its own, {hosts} "
          f"({n} messages one at a time)")
    print(f"    {'':34}{'p50':>11}{'p99':>11}")
    print(f"    {'transport round trip (ping)':34}{ms(floor):>11}{ms(pct(lat['ping'], 0.99)):>11}")
    print(f"    {'push written -> reply frame read':34}{ms(pct(lat['reply'], 0.5)):>11}"
          f"{ms(pct(lat['reply'], 0.99)):>11}")
    print(f"    {'added by the client':34}{ms(p50):>11}{ms(p99):>11}   target <= 0.50 / 2.00 ms: "
          f"{mark(p50 <= TARGET_P50)} / {mark(p99 <= TARGET_P99)}")
    print(f"    burst of {burst}, one account:  {one_rate:>9,.0f} replies/s   target >= {TARGET_RATE:,}/s: "
          f"{mark(one_rate >= TARGET_RATE)} (peer CPU {one['peer_cpu']:.2f} s)")
    print(f"    burst of {burst}, {accounts} accounts: {many_rate:>9,.0f} replies/s in all, the slowest account "
          f"{many_slowest:,.0f}/s (peer CPU {many['peer_cpu']:.2f} s)")
    print("    before (this tree's parent, same machine and peer): added 0.48 / 0.87 ms; bursts 534 and 837 replies/s")


# ------------------------------------------------------------ (3) footprint --


def cpu():
    t = os.times()
    return t.user + t.system


def many_accounts(count=100, idle=20.0, scale=5.0):
    child = subprocess.Popen([sys.executable, "-c", FAKES, str(ROOT / "tests" / "py")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    assert child.stdin and child.stdout
    try:
        os.environ.update(json.loads(child.stdout.readline()))
        os.environ["STALLHAND_TIME_SCALE"] = str(scale)  # heartbeats every 15 s of clock time
        from app import live_link as ll
        from config_store import ConfigStore
        from state import RuntimeState

        rss0, threads0 = status("VmRSS"), threads()
        clients = []
        for i in range(count):
            c = ll.DivuziDidova(ConfigStore(CONFIG), RuntimeState(), f"unb={5000000 + i}; _m_h5_tk=t_1; cookie2=c")
            c.ensure_started()
            clients.append(c)
        deadline = time.monotonic() + 60
        while not all(c.state.connected for c in clients) and time.monotonic() < deadline:
            time.sleep(0.05)
        connected = sum(1 for c in clients if c.state.connected)
        time.sleep(2.0)
        rss1, threads1 = status("VmRSS"), threads()
        cpu0, wall0 = cpu(), time.monotonic()
        time.sleep(idle)
        cpu1, wall1 = cpu(), time.monotonic()
        for c in clients:
            c.stop()
    finally:
        child.stdin.close()
        child.wait(10)

    heartbeats = idle * scale / 15.0
    print(f"(3) {connected} of {count} accounts connected in one process (fakes in a child process)")
    print(f"    resident memory per account: {(rss1 - rss0) / count:,.0f} KiB")
    print(f"    threads per account:         {(threads1 - threads0) / count:.2f}")
    print(f"    CPU while idle:              {100 * (cpu1 - cpu0) / (wall1 - wall0):.2f} % of one core "
          f"({(cpu1 - cpu0) / count / heartbeats * 1e6:,.0f} µs per account per heartbeat interval)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "many":
        many_accounts()
    elif len(sys.argv) > 1 and sys.argv[1] == "one":
        one_account()
    elif len(sys.argv) > 1 and sys.argv[1] == "client":
        client_alone(quiet=len(sys.argv) > 2 and sys.argv[2] == "quiet")
    else:
        # each part in a process of its own: the clock scale and the settings are fixed per process
        for part in (["one"], ["client"], ["client", "quiet"], ["many"]):
            subprocess.run([sys.executable, __file__, *part], check=True)
