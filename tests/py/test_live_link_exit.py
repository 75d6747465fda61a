"""The interpreter's exit with a live client at work: connected, its order
worker inside a paid order that takes minutes, its AI pool inside an answer
that takes minutes. The exit hook stops the client and waits for it only
until its limit (one second), so the process ends within a bound instead of
waiting for the busy host calls.

The exit is the process's own, so it runs in an interpreter of its own: the
child below starts the loopback fakes, drives the client until both workers
are busy, says so, and returns."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import time

HERE = pathlib.Path(__file__).resolve().parent

CHILD = textwrap.dedent(r'''
    import atexit, json, os, pathlib, sys, threading, time

    def threads_left():
        names = []
        for task in pathlib.Path("/proc/self/task").iterdir():
            try:
                names.append((task / "comm").read_text().strip())
            except OSError:
                pass
        return sorted(n for n in names if n.startswith(("xianyu", "ws-", "ai-reply")))

    # Registered before the module's own hook, so it runs after it (last in,
    # first out): what the hook left behind, and how long it took.
    hook_started = []
    def report():
        print("after-hook", json.dumps({"threads": threads_left(),
                                        "hook_seconds": time.monotonic() - hook_started[0]}), flush=True)
    atexit.register(report)

    from fakes.market import FakeMarket
    from fakes.im_server import FakeImServer, chat_message, trade_reminder
    from fakes.waits import wait_until

    market = FakeMarket().__enter__()
    im = FakeImServer().__enter__()
    im.serve_tokens(market)
    os.environ.update(im.client_env(market.client_env()))
    os.environ.pop("STALLHAND_EXTRA_CA_FILE", None)

    from app import live_link as ll
    from config_store import ConfigStore
    from state import RuntimeState

    ITEM_AI = "222222222"
    CONFIG = {"features": {"auto_reply": True},
              "reply": {"cooldown_seconds": 0, "default_reply": "在的",
                        "item_rules": [{"item_id": ITEM_AI, "ai": {"mode": "on"}}]}}

    class SlowShipper:
        def __init__(self):
            self.busy = threading.Event()
        def on_order_event(self, reminder, user_id, cid, raw_text):
            self.busy.set()
            time.sleep(300)

    shipper = SlowShipper()
    client = ll.DivuziDidova(ConfigStore(CONFIG), RuntimeState(),
                             "unb=2200123; tracknick=s; _m_h5_tk=abc123_1700000000000; cookie2=c2v")
    client.shipper = shipper
    client.ai.enabled = True
    client.ai.default_reply = "稍等"
    client.ai.delay = 300
    client.ensure_started()
    im.wait_lwp("/reg", conn=im.wait_connections(1)[0])
    details = {"extJson": json.dumps({"itemId": ITEM_AI, "title": "相机"})}
    im.push_messages(trade_reminder("买家已付款", "3001"),
                     chat_message("777", "还能便宜吗", cid="5566", nickname="买家", **details))
    assert shipper.busy.wait(20), "the order worker never started"
    wait_until(lambda: any(c[0] == "generate_reply" for c in client.ai.calls), 20, "the AI job")
    assert "xianyu-ws" in threads_left(), threads_left()

    @atexit.register
    def mark():  # the last registered: runs just before the module's hook
        hook_started.append(time.monotonic())

    print("busy", json.dumps(threads_left()), flush=True)
''')


def test_exit_ends_a_process_with_a_live_client_and_busy_workers(tmp_path):
    env = dict(os.environ, STALLHAND_LOG_FILE=str(tmp_path / "core.log"), STALLHAND_LOG_QUIET="1",
               PYTHONPATH=os.pathsep.join([str(HERE / "host"), str(HERE), str(HERE.parent.parent),
                                           os.environ.get("PYTHONPATH", "")]))
    env.pop("STALLHAND_TIME_SCALE", None)
    child = subprocess.Popen([sys.executable, "-c", CHILD], env=env, cwd=tmp_path, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = child.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        raise AssertionError("the process did not end: " + out + err[-4000:])
    lines = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    assert "busy" in lines, out + err[-4000:]
    busy = json.loads(lines["busy"])
    assert {"xianyu-ws", "ws-keepalive", "xianyu-orders", "ai-reply_0"} <= set(busy), busy
    after = json.loads(lines["after-hook"])
    # The loop and its connection's keep-alive are gone (the name of the I/O
    # thread is no witness: the address resolver's idle thread inherits it
    # and lives with the socket object); the two workers are still inside
    # their host calls, and the hook did not wait for them past its limit.
    assert not {"xianyu-ws", "ws-keepalive"} & set(after["threads"]), after
    assert {"xianyu-orders", "ai-reply_0"} <= set(after["threads"]), after
    assert after["hook_seconds"] < 10, after
    assert child.returncode == 0, out + err[-4000:]
