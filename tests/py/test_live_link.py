"""app.live_link's DivuziDidova as the account manager drives it, against the
fake IM gateway and the fake marketplace's token endpoint over real sockets,
with the core's clock sped up.

The clock's speed is fixed once per process, so every case runs in a fresh
interpreter of its own (pytest on this file, that one case) at the speed it
needs; the cases are the `case_*` functions, the runner is `test_live_link`."""
import json
import os
import pathlib
import re
import subprocess
import threading
import time
from types import SimpleNamespace

import pytest

from harness.own_interpreter import IN_CHILD, run_cases, scale

if IN_CHILD:
    from app import live_link as ll
    from app import proto_utils as pu
    from config_store import ConfigStore
    from fakes import market as fm
    from fakes.core_log import CoreLog
    from fakes.waits import wait_until
    from fakes.im_server import chat_message, json_item, msgpack_item, trade_reminder
    import notifier
    from state import RuntimeState

    SCALE = float(os.environ["STALLHAND_TIME_SCALE"])
    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]

TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"
COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
COOKIE_B = "unb=3300456; tracknick=b; _m_h5_tk=def456_1700000000000; cookie2=c2b"
LABEL = "店铺A"
RISK_TEXT = "触发风控（滑块验证）。请打开闲鱼网页版 goofish.com -> 消息页，完成滑块验证后重新复制 Cookie"
LOGIN_DEAD = "登录态已失效，请重新复制 Cookie"
REMINDERS = ["买家已付款", "等待卖家发货", "等待买家付款", "交易关闭", "卖家已发货", "交易成功"]
OWN_THREADS = ("xianyu-ws", "xianyu-ws-io", "ws-keepalive", "xianyu-orders")


# ---------------------------------------------------------------- helpers --

def Logs():
    """The core's log lines written from now on."""
    return CoreLog(LOG_FILE)


class Recorder:
    """An order receiver in the shipper's place: records every trade reminder;
    can take its time or fail on chosen reminders."""

    def __init__(self, block=0.0, fail=()):
        self.events = []
        self.block = block
        self.fail = set(fail)
        self.running = threading.Event()
        self._cv = threading.Condition()

    def on_order_event(self, reminder, user_id, cid, raw_text):
        self.running.set()
        if self.block:
            time.sleep(self.block)
        with self._cv:
            self.events.append((reminder, user_id, cid, raw_text))
            self._cv.notify_all()
        self.running.clear()
        if reminder in self.fail:
            raise ValueError(f"shipper failed on {reminder}")

    def wait(self, n, timeout=10.0):
        with self._cv:
            assert self._cv.wait_for(lambda: len(self.events) >= n, timeout), self.events
            return list(self.events)


def clock(real_seconds):
    """Real seconds as the core's clock counts them."""
    return real_seconds * SCALE


def own_threads():
    """Names of this process's threads that the core started (by their names)."""
    names = []
    for task in pathlib.Path("/proc/self/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
        except OSError:
            continue
        if name in OWN_THREADS:
            names.append(name)
    return sorted(names)


def real(clock_seconds):
    """Clock seconds as real ones (for a connection that is to serve that long)."""
    return clock_seconds / SCALE


def backoff_lines(live, n=None, timeout=20.0):
    """The back-off lines so far; with n, once there are at least n."""
    def lines():
        return [t for t in live.logs.at("INFO") if t.endswith("秒后重连...")]
    if n is not None:
        wait_until(lambda: len(lines()) >= n, timeout, f"{n} back-off lines")
    return lines()


def connected(im, n, timeout=10.0):
    """The n-th connection, once its registration has arrived."""
    conn = im.wait_connections(n, timeout)[n - 1]
    im.wait_lwp("/reg", timeout, conn)
    return conn


@pytest.fixture
def live(plain_im_market):
    # Plain transport: these cases are about the connection's timings with the
    # clock up to 100 times faster, where a TLS handshake's real milliseconds
    # would count as clock seconds; the TLS road is run by the reply, shipper
    # and account manager cases and by the demo.
    market, im = plain_im_market
    notifier.reset()
    clients = []

    def make(config=None, cookie=COOKIE, shipper=None, start=True):
        store = ConfigStore(config or {})
        client = ll.DivuziDidova(store, RuntimeState(), cookie)
        client.account_name = LABEL
        if shipper is not None:
            client.shipper = shipper
        clients.append(client)
        if start:
            client.ensure_started()
        return client

    yield SimpleNamespace(market=market, im=im, make=make, logs=Logs())
    for c in clients:
        c.stop()
    for c in clients:
        try:
            wait_until(lambda: c._thread is None or not c._thread.is_alive(), 10, "the loop to end")
        except AssertionError:
            _dump_threads()
            raise


def _dump_threads():
    """Where every thread of this process stands (for a loop that does not end)."""
    try:
        out = subprocess.run(["gdb", "-p", str(os.getpid()), "-batch", "-ex", "thread apply all bt 30"],
                             capture_output=True, text=True, timeout=60).stdout
        print(out[-30000:])
    except (OSError, subprocess.SubprocessError):
        pass


# ---------------------------------------------------------------- construction --

@scale(20)
def case_construction_label_and_idle_operations(live):
    # an empty cookie takes the configuration's legacy top-level one
    legacy = live.make({"cookie": COOKIE}, cookie="", start=False)
    assert (legacy._cookie, legacy.myid, legacy.apis.user_id) == (COOKIE, "2200123", "2200123")
    assert legacy.device_id.endswith("-2200123") and len(legacy.device_id) == 36 + 8
    assert type(legacy.reply_rules).__name__ == "ReplyRules" and legacy.shipper is None
    assert legacy.ai.store is legacy.store and legacy.safety.store is legacy.store

    # the label: nickname, else account name, else account id, else the default
    legacy.state.user_nick = "昵称"
    assert legacy._label() == "昵称"
    legacy.state.user_nick = ""
    assert legacy._label() == LABEL
    legacy.account_name, legacy.account_id = "", "a1b2c3d4"
    assert legacy._label() == "a1b2c3d4"
    legacy.account_id = ""
    assert legacy._label() == "默认账号"

    # no user id: ensure_started starts nothing, start starts all the same
    nobody = live.make(cookie="cookie2=x", start=False)
    assert nobody.myid == "" and nobody.device_id.endswith("-0")
    nobody.ensure_started()
    assert nobody._thread is None
    assert "无有效 Cookie，跳过启动客户端" in live.logs.at("WARNING")
    nobody.stop()
    nobody.stop()                                  # twice, never started: no error
    nobody.start()
    assert nobody._thread.is_alive() and nobody._thread.name == "xianyu-ws"
    assert "Cookie 中未找到 unb（用户ID），请检查 Cookie 是否完整" in live.logs.at("WARNING")
    # a cookie without unb keeps the device id and empties the state's user id
    device = legacy.device_id
    legacy.apply_cookie("cookie2=y")
    assert (legacy.device_id, legacy.myid, legacy.state.user_id) == (device, "", "")
    assert not legacy._stop.is_set() and legacy._force_restart.is_set()


# ---------------------------------------------------------------- connection --

@scale(20)
def case_open_registers_then_syncs_one_second_later(live):
    c = live.make()
    conn = connected(live.im, 1)
    sync = live.im.wait_lwp("/r/SyncStatus/ackDiff", conn=conn)
    first = live.im.frames(conn)[0]

    # the registration is the first frame, its headers in the protocol's order
    assert first.lwp == "/reg" and list(first.json) == ["lwp", "headers"]
    h = first.headers
    assert list(h) == ["cache-header", "app-key", "token", "ua", "dt", "wv", "sync", "did", "mid"]
    assert (h["cache-header"], h["dt"], h["wv"], h["sync"]) == ("app-key token ua wv", "j", "im:3,au:3,sy:6",
                                                              "0,0;0;0;")
    assert h["app-key"] == pu.WS_APP_KEY and h["ua"] == ll.UA
    assert h["token"] == live.im.issued_tokens[-1] == c._token
    assert h["did"] == c.device_id and c.device_id.endswith("-2200123")
    assert re.fullmatch(r"\d+ 0", h["mid"])
    # the handshake carries no credentials of its own
    assert conn.header("cookie") is None and conn.path == "/"

    # the sync request about one second after the open, pts = timestamp * 1000
    # (measured from the accept: a frame's stamp may lag behind its arrival)
    assert 0.99 <= clock(sync.time - conn.opened) <= 2.0
    assert list(sync.json) == ["lwp", "headers", "body"] and list(sync.headers) == ["mid"]
    (body,) = sync.json["body"]
    assert list(body) == ["pipeline", "tooLong2Tag", "channel", "topic", "highPts", "pts", "seq", "timestamp"]
    assert body["pts"] == body["timestamp"] * 1000 and (body["highPts"], body["seq"]) == (0, 0)

    live.logs.wait("INFO", lambda t: t == "消息同步请求已发送，开始监听消息")
    assert "WebSocket 已连接，发送注册包..." in live.logs.at("SUCCESS")
    assert "已打开「消息重放窗口」120 秒（期间同一句话不会重复回复）" in live.logs.at("INFO")
    assert c.reply_rules.replay_window_left() > 100
    assert c.state.connected is True and c._ever_connected
    assert notifier.of("reconnect_ok") == []          # the first open is never reported
    assert not any(h["token"] in text for _, text in live.logs.entries())


@scale(20)
def case_every_json_frame_is_acknowledged(live):
    live.make()
    conn = connected(live.im, 1)
    sync = live.im.wait_lwp("/r/SyncStatus/ackDiff", conn=conn)
    # (the server's answer to the sync is acknowledged too)
    live.im.wait_frame(lambda f: f.json.get("code") == 200 and f.headers.get("mid") == sync.headers["mid"], conn=conn)
    before = len(live.im.frames(conn))

    live.im.send_json({"headers": {"mid": "m-1 0", "sid": "s-1", "app-key": "k", "dt": "j", "x": 1},
                       "lwp": "/s/para"})
    live.im.send_json({"lwp": "/s/vulcan"})                      # no headers
    live.im.send_json({"headers": {"mid": "", "sid": 7}})        # an empty mid is replaced
    live.im.send_text("not json")                                # no acknowledgement
    live.im.send_json({"headers": {"mid": "m-last 0"}})
    live.im.wait_frame(lambda f: f.headers.get("mid") == "m-last 0" and f.json.get("code") == 200, conn=conn)

    acks = [f.json for f in live.im.frames(conn)[before:]]
    assert len(acks) == 4
    assert acks[0] == {"code": 200, "headers": {"mid": "m-1 0", "sid": "s-1", "app-key": "k", "dt": "j"}}
    assert list(acks[0]) == ["code", "headers"] and list(acks[0]["headers"]) == ["mid", "sid", "app-key", "dt"]
    assert acks[1]["headers"]["sid"] == "" and re.fullmatch(r"\d+ 0", acks[1]["headers"]["mid"])
    assert acks[2]["headers"]["sid"] == 7 and re.fullmatch(r"\d+ 0", acks[2]["headers"]["mid"])
    assert acks[1]["headers"]["mid"] != acks[2]["headers"]["mid"]


@scale(50)
def case_heartbeat_and_watchdog_close_a_silent_server(live):
    c = live.make({"advanced": {"heartbeat_interval": "2"}})   # numeric text is accepted
    conn = connected(live.im, 1)
    wait_until(lambda: len(live.im.frames(conn, "/!")) >= 3, what="three heartbeats")
    beats = live.im.frames(conn, "/!")[:3]
    assert 1.99 <= clock(beats[0].time - conn.opened) <= 3.5
    assert all(1.2 <= clock(b.time - a.time) <= 3.0 for a, b in zip(beats, beats[1:]))
    assert all(list(b.json) == ["lwp", "headers"] and list(b.headers) == ["mid"] for b in beats)

    live.im.silent = True
    silent_at = time.monotonic()
    live.im.wait_closed(conn)
    closes = [f for f in conn.frames if f.kind == "close"]
    assert closes and closes[0].close_code == 1000          # the client closed it
    # the last answer came at most one interval before the silence began; the
    # socket goes at the first check more than four intervals after it
    assert 6.0 < clock(closes[0].time - silent_at) <= 12.0
    live.im.silent = False

    warnings = live.logs.wait("WARNING", lambda t: t.startswith("超过 4 个心跳周期"))
    assert warnings == ["超过 4 个心跳周期未收到服务端消息，强制重连"]
    assert notifier.wait_for("offline") == [(LABEL, "WebSocket 连接中断（code=1000），正在按退避策略自动重连")]
    connected(live.im, 2)                                    # after the back-off
    assert "3 秒后重连..." in live.logs.at("INFO")
    assert notifier.wait_for("reconnect_ok") == [(LABEL,)]
    assert c.state.connected is True


@scale(100)
def case_unusable_timings_fall_back_to_the_defaults(live):
    live.make({"advanced": {"heartbeat_interval": "abc", "token_refresh_minutes": 0}})
    conn = connected(live.im, 1)
    beat = live.im.wait_lwp("/!", conn=conn)
    assert 14.99 <= clock(beat.time - conn.opened) <= 18.0   # the default 15 s
    # a token refresh of 0 minutes would renew the connection at every check
    time.sleep(100 / SCALE)
    assert len(live.im.connections) == 1 and not conn.closed
    assert len(live.im.frames(conn, "/!")) >= 5
    assert not any("token 即将过期" in t for t in live.logs.at("INFO"))
    warnings = live.logs.at("WARNING")
    assert any("heartbeat_interval" in w for w in warnings) and any("token_refresh_minutes" in w for w in warnings)


@scale(100)
def case_token_watch_forces_a_reconnect_with_a_fresh_token(live):
    c = live.make({"advanced": {"token_refresh_minutes": 0.75}})   # due at the check at 60 s
    first = connected(live.im, 1)
    second = connected(live.im, 2, timeout=20)
    assert 55 <= clock(second.opened - first.opened) <= 80    # the check at 60 s, not the one at 90 s
    assert first.closed
    tokens = [live.im.frames(conn, "/reg")[0].headers["token"] for conn in (first, second)]
    assert tokens == live.im.issued_tokens[:2] and tokens[0] != tokens[1]
    assert "token 即将过期，刷新并重建连接..." in live.logs.at("INFO")
    assert not any(t.endswith("秒后重连...") for t in live.logs.at("INFO"))   # at once, no back-off
    assert notifier.of("offline") == []
    assert notifier.wait_for("reconnect_ok") == [(LABEL,)]
    assert c._last_token_refresh > 0


@scale(50)
def case_backoff_sequence_and_its_reset_after_a_forced_restart(live):
    c = live.make()
    conn = connected(live.im, 1)
    # every later attempt is refused, so no connection serves: the ladder climbs
    live.im.refuse_registrations(100)
    dropped_at = time.monotonic()
    live.im.drop(conn)
    gaps, last = [], dropped_at
    for n in range(2, 8):                       # the drop, then five refusals
        conn = connected(live.im, n, timeout=20)
        gaps.append(clock(conn.opened - last))
        last = conn.opened
    waits = [3, 5, 10, 30, 60, 60]
    # (the last refusal may have been read already, and its wait announced)
    lines = backoff_lines(live)
    assert lines[:6] == [f"{w} 秒后重连..." for w in waits] and lines[6:] in ([], ["60 秒后重连..."])
    assert all(w <= g <= w + 12 for w, g in zip(waits, gaps)), gaps   # TLS handshakes on the way

    # a cookie change is a forced restart: a new connection at once, the index back to 0
    c.apply_cookie(COOKIE)
    conn = connected(live.im, 8)
    conn = connected(live.im, 9)
    assert 3 <= clock(conn.opened - live.im.connections[7].opened) <= 20   # 3 s again, not 60 s
    # the ninth is refused too: its wait is the second step
    wait_until(lambda: backoff_lines(live)[-1:] == ["5 秒后重连..."], what="the ninth's wait")
    backoffs = backoff_lines(live)
    # The change lands in the refused turn or, a moment later, in the wait
    # after it (then that wait's line is there): the ladder restarts either way.
    ladder = [f"{w} 秒后重连..." for w in waits]
    assert backoffs in (ladder + ["3 秒后重连...", "5 秒后重连..."],
                        ladder + ["60 秒后重连...", "3 秒后重连...", "5 秒后重连..."])
    assert notifier.of("offline")[0][1].startswith("WebSocket 连接中断（code=None）")
    assert notifier.of("reconnect_ok") == []     # no refused connection is reported as back

    # a connection the service takes, once it has served longer than the
    # largest step, starts the ladder over
    live.im.accept_registrations()
    conn = connected(live.im, 10)
    notifier.wait_for("reconnect_ok")
    time.sleep(real(62))
    dropped_at = time.monotonic()
    live.im.drop(conn)
    conn = connected(live.im, 11)
    assert 3 <= clock(conn.opened - dropped_at) <= 20
    assert backoff_lines(live, len(backoffs) + 1)[len(backoffs):] == ["3 秒后重连..."]


@scale(50)
def case_a_cookie_change_during_the_wait_starts_the_ladder_over(live):
    c = live.make({"advanced": {"reconnect_backoff": [3, 600]}})
    conn = connected(live.im, 1)
    live.im.refuse_registrations(100)
    live.im.drop(conn)
    connected(live.im, 2, timeout=20)              # refused: the 600 s wait follows
    live.logs.wait("INFO", lambda t: t == "600 秒后重连...")
    applied_at = time.monotonic()
    c.apply_cookie(COOKIE)
    third = connected(live.im, 3)
    assert clock(third.opened - applied_at) < 60    # the wait ends at once
    fourth = connected(live.im, 4, timeout=20)
    assert 3 <= clock(fourth.opened - third.opened) <= 20   # the first step again, not 600 s
    # (the fourth may have been refused already, and its wait announced)
    lines = backoff_lines(live)
    assert lines[:3] == ["3 秒后重连...", "600 秒后重连...", "3 秒后重连..."] and lines[3:] in ([], ["600 秒后重连..."])


@scale(50)
def case_a_refused_registration_is_no_connection(live):
    live.im.refuse_registrations(3, code=401)
    c = live.make()
    conns = [connected(live.im, 1)]
    live.im.wait_closed(conns[0])
    warnings = live.logs.wait("WARNING", lambda t: t.startswith("IM 注册被拒绝"))
    assert warnings == ["IM 注册被拒绝（code=401），关闭连接，稍后换新 token 重连"]
    closes = [f for f in conns[0].frames if f.kind == "close"]
    assert closes and closes[0].close_code == 1000          # the client closed it
    assert c.state.connected is False and True not in c.state.updates("connected")
    assert notifier.of("reconnect_ok") == []

    # each refusal: a fresh token, one step further up the ladder; the fourth is taken
    for n in (2, 3, 4):
        conns.append(connected(live.im, n, timeout=20))
    gaps = [clock(b.opened - a.opened) for a, b in zip(conns, conns[1:])]
    assert all(w <= g <= w + 12 for w, g in zip([3, 5, 10], gaps)), gaps   # TLS handshakes on the way
    tokens = [live.im.frames(conn, "/reg")[0].headers["token"] for conn in conns]
    assert tokens == live.im.issued_tokens[:4] and len(set(tokens)) == 4
    wait_until(lambda: c.state.connected is True, what="the accepted registration")
    updates = c.state.updates("connected")
    assert updates[-1] is True and True not in updates[:-1]
    assert live.logs.at("WARNING").count("IM 注册被拒绝（code=401），关闭连接，稍后换新 token 重连") == 3
    assert notifier.of("reconnect_ok") == []                # the first connection that served
    assert not conns[3].closed

    # an accepted connection that served longer than the largest step and
    # drops: back at the first step, and reported back
    time.sleep(real(62))
    dropped_at = time.monotonic()
    live.im.drop(conns[3])
    conn = connected(live.im, 5)
    assert 3 <= clock(conn.opened - dropped_at) <= 15      # and a token request and TLS handshakes
    assert notifier.wait_for("reconnect_ok") == [(LABEL,)]
    assert [t for t in live.logs.at("INFO") if t.endswith("秒后重连...")] == [
        "3 秒后重连...", "5 秒后重连...", "10 秒后重连...", "3 秒后重连..."]


@scale(20)
def case_a_refused_account_is_not_connected_in_the_hub(live):
    from app import account_hub as ah
    live.im.refuse_registrations(1000, code=403)
    store = ConfigStore({"accounts": [{"id": "a", "name": "店A", "cookie": COOKIE}],
                         "advanced": {"reconnect_backoff": [1]}})
    hub = ah.AccountHub(store)
    hub.load_all()
    try:
        hub.start_all()
        live.logs.wait("WARNING", lambda t: t.startswith("IM 注册被拒绝（code=403）"))
        connected(live.im, 3, timeout=20)
        assert hub.aggregate_state()["connected"] is False
        assert hub.get_account("a").client.state.connected is False
        live.im.accept_registrations()
        wait_until(lambda: hub.aggregate_state()["connected"] is True, what="the hub to show it connected")
    finally:
        hub.stop_all()
        client = hub.get_account("a").client
        wait_until(lambda: client._thread is None or not client._thread.is_alive(), 10, "the loop to end")


@scale(50)
def case_a_service_that_accepts_and_drops_climbs_the_ladder(live):
    # it takes the login and closes at once, as when the account is in use elsewhere
    live.im.close_after_registration(100, code=4001)
    live.make()
    conns = [connected(live.im, n, timeout=30) for n in range(1, 8)]
    waits = [3, 5, 10, 30, 60, 60]
    assert backoff_lines(live, 6)[:6] == [f"{w} 秒后重连..." for w in waits]
    gaps = [clock(b.opened - a.opened) for a, b in zip(conns, conns[1:])]
    assert all(w <= g <= w + 12 for w, g in zip(waits, gaps)), gaps
    # one token request per attempt, not one every few seconds
    tokens = [live.im.frames(conn, "/reg")[0].headers["token"] for conn in conns]
    assert tokens == live.im.issued_tokens[:7] and len(live.im.issued_tokens) <= 8
    assert notifier.wait_for("offline", 7)[-1] == (LABEL, "WebSocket 连接中断（code=4001），正在按退避策略自动重连")
    assert len(notifier.of("reconnect_ok")) == 6            # each was taken, then dropped

    # a connection that serves longer than the largest step starts the ladder over
    live.im.accept_registrations()
    conn = connected(live.im, 8, timeout=30)
    time.sleep(real(62))
    dropped_at = time.monotonic()
    live.im.drop(conn)
    conn = connected(live.im, 9, timeout=30)
    assert 3 <= clock(conn.opened - dropped_at) <= 15
    assert backoff_lines(live)[-1] == "3 秒后重连..."


@scale(20)
def case_the_ladder_starts_over_after_serving_longer_than_its_largest_step(live):
    c = live.make({"advanced": {"reconnect_backoff": [1, 5]}})
    conn = connected(live.im, 1)
    for n, serve in ((2, 0), (3, 2), (4, 8), (5, 0)):       # clock seconds each connection serves
        wait_until(lambda: c.state.connected is True, what="the registration's answer")
        time.sleep(real(serve))
        live.im.drop(conn)
        conn = connected(live.im, n, timeout=20)
    # 2 s is more than the step just waited (1 s) but not more than the largest (5 s);
    # 8 s is more: the next drop waits the first step again
    assert backoff_lines(live, 4) == ["1 秒后重连...", "5 秒后重连...", "1 秒后重连...", "5 秒后重连..."]


@scale(50)
def case_any_refusal_is_a_refusal_and_only_the_registrations_yes_connects(live):
    push = live.im.push_frame([msgpack_item(trade_reminder("交易成功", "9001"))])
    beat = {"lwp": "/s/vulcan", "headers": {"mid": "v-1 0", "sid": "s"}, "body": {}}
    refusals = [dict(code=401, mid="none"), dict(code="401"), dict(code=403, mid="other", first=(push,)),
                dict(code="500", mid="none", first=(beat,)), dict(code=None, first=(push,))]
    for r in refusals:
        live.im.refuse_registrations(1, **r)
    c = live.make({"advanced": {"reconnect_backoff": [1]}})
    conns = [connected(live.im, n, timeout=20) for n in range(1, len(refusals) + 2)]
    for conn in conns[:-1]:
        live.im.wait_closed(conn)
        assert [f.close_code for f in conn.frames if f.kind == "close"][:1] == [1000]   # the client closed it
    warnings = [t for t in live.logs.at("WARNING") if t.startswith("IM 注册被拒绝")]
    assert warnings == [f"IM 注册被拒绝（code={code}），关闭连接，稍后换新 token 重连"
                        for code in ("401", "401", "403", "500", "None")]
    # the last registration is answered with its code 200: only now is the account connected
    wait_until(lambda: c.state.connected is True, what="the accepted registration")
    updates = c.state.updates("connected")
    assert updates[-1] is True and True not in updates[:-1]
    assert notifier.of("reconnect_ok") == [] and not conns[-1].closed   # the first connection that served
    assert c.state.messages_received == 2                   # the pushes were read all the same
    live.im.drop(conns[-1])
    connected(live.im, len(conns) + 1, timeout=20)
    assert notifier.wait_for("reconnect_ok") == [(LABEL,)]


@scale(20)
def case_an_unanswered_registration_serves_after_one_heartbeat_interval(live):
    live.im.leave_registrations_unanswered(1)
    c = live.make({"advanced": {"heartbeat_interval": 10}})
    conn = connected(live.im, 1)
    live.im.push_messages(trade_reminder("交易成功", "9001"))      # a push settles nothing
    wait_until(lambda: c.state.messages_received == 1, what="the push")
    assert True not in c.state.updates("connected")
    wait_until(lambda: c.state.connected is True, timeout=10, what="the grace to end")
    assert clock(time.monotonic() - conn.opened) >= 10
    assert not conn.closed and notifier.of("reconnect_ok") == []
    # it served: the next connection, answered at once, is reported back
    live.im.drop(conn)
    second = connected(live.im, 2, timeout=20)
    assert notifier.wait_for("reconnect_ok") == [(LABEL,)]
    wait_until(lambda: c.state.connected is True and not second.closed, what="the second connection")


@scale(100)
def case_credential_failures_wait_300_seconds_with_their_notices(live):
    c = live.make()
    conn = connected(live.im, 1)
    live.market.script(TOKEN_API, fm.ret("RGV587_ERROR::SM::哎哟喂,被挤爆啦"))
    live.im.refuse_registrations(1)                         # the connection after the wait serves not
    dropped_at = time.monotonic()
    live.im.drop(conn)                                      # back-off 3 s (index 0 -> 1), then the risk
    assert notifier.wait_for("risk") == [(LABEL, "闲鱼要求滑块/二次验证，本账号暂时无法收发消息\n`" + RISK_TEXT[:120] + "`")]
    conn = connected(live.im, 2, timeout=20)
    assert 300 <= clock(conn.opened - dropped_at) - 3 <= 320      # not a back-off step
    assert live.logs.at("ERROR") == [RISK_TEXT + "（5 分钟后自动重试）"]
    assert (c.state.errors, c.state.last_error) == (1, RISK_TEXT)

    refused = conn
    conn = connected(live.im, 3)
    # the index was left where it was: 5 s, not 3 or 10 (the time also holds a
    # token request and two TLS handshakes, long at this clock speed)
    assert 4.8 <= clock(conn.opened - refused.opened) <= 20
    assert [t for t in live.logs.at("INFO") if t.endswith("秒后重连...")] == ["3 秒后重连...", "5 秒后重连..."]

    # a dead login; a new cookie during the wait ends it within half a second
    live.market.script(TOKEN_API, fm.ret("FAIL_SYS_SESSION_EXPIRED::Session过期"))
    live.market.passport.script(fm.HAS_LOGIN_PATH, fm.Reply(json={"content": {"success": False}}))
    live.im.drop(conn)                                      # it served briefly: back-off 10 s, then the dead login
    (notice,) = notifier.wait_for("cookie_invalid")
    assert notice == (LABEL, "登录态失效，自动回复/发货已停止\n请到后台「账号管理」重新扫码登录\n`" + LOGIN_DEAD + "`")
    assert live.logs.at("ERROR")[-1] == "Cookie 失效: " + LOGIN_DEAD + "（5 分钟后自动重试，请尽快到管理后台更新 Cookie）"
    assert (c.state.errors, c.state.last_error) == (2, LOGIN_DEAD)
    requests = len(live.market.gateway_requests(TOKEN_API))
    time.sleep(20 / SCALE)
    assert len(live.market.gateway_requests(TOKEN_API)) == requests      # still waiting
    backoffs = sum(1 for t in live.logs.at("INFO") if t.endswith("秒后重连..."))
    applied_at = time.monotonic()
    c.apply_cookie(COOKIE_B)
    conn = connected(live.im, 4)
    # at once: no back-off step on the way, and nowhere near the 300 s wait
    # (a loaded machine may take a few clock seconds at this speed)
    assert clock(conn.opened - applied_at) < 60
    assert sum(1 for t in live.logs.at("INFO") if t.endswith("秒后重连...")) == backoffs
    assert ("unb", "3300456") in live.market.gateway_requests(TOKEN_API)[-1].cookies
    assert live.im.frames(conn, "/reg")[0].headers["did"].endswith("-3300456")
    assert (c.state.user_id, c.myid) == ("3300456", "3300456")
    assert len(notifier.of("risk")) == 1 and len(notifier.of("cookie_invalid")) == 1


@scale(20)
def case_stop_or_cookie_change_during_the_token_request(live):
    # a cookie change while the token is on its way: that token is not used
    live.market.script(TOKEN_API, fm.success({"accessToken": "slow-1"}, delay=0.4))
    c = live.make()
    wait_until(lambda: len(live.market.gateway_requests(TOKEN_API)) == 1, what="the token request")
    c.apply_cookie(COOKIE_B)
    conn = connected(live.im, 1)
    assert live.im.frames(conn, "/reg")[0].headers["token"] == live.im.issued_tokens[0]
    assert len(live.market.gateway_requests(TOKEN_API)) == 2

    # a stop while the token is on its way: no connection opens, the loop ends
    c.stop()
    live.market.script(TOKEN_API, fm.success({"accessToken": "slow-2"}, delay=0.4))
    c2 = live.make()
    wait_until(lambda: len(live.market.gateway_requests(TOKEN_API)) == 3, what="the token request")
    c2.stop()
    wait_until(lambda: not c2._thread.is_alive(), what="the loop to end")
    time.sleep(0.2)
    assert len(live.im.connections) == 1
    assert live.market.gateway_requests(TOKEN_API)[-1].q("t")          # it was sent

    # the hub's restart in quick succession ends with one loop, on the new cookie
    # concurrent starts start one loop; the hub's restart in quick succession
    # ends with one loop, connected on the new cookie
    assert "xianyu-ws" not in own_threads()
    c3 = live.make(start=False)
    starters = [threading.Thread(target=c3.ensure_started) for _ in range(8)]
    for t in starters:
        t.start()
    for t in starters:
        t.join()
    wait_until(lambda: "xianyu-ws" in own_threads(), what="the loop thread")
    time.sleep(0.1)
    assert own_threads().count("xianyu-ws") == 1
    c3.stop()
    c3.apply_cookie(COOKIE_B)
    c3.ensure_started()

    def on_new_cookie():
        return [x for x in live.im.connections if not x.closed and live.im.frames(x, "/reg")
                and live.im.frames(x, "/reg")[0].headers["did"].endswith("-3300456")]
    wait_until(on_new_cookie, what="a connection on the new cookie")
    time.sleep(0.3)
    assert own_threads().count("xianyu-ws") == 1
    assert len([x for x in live.im.connections if not x.closed]) == 1 and len(on_new_cookie()) == 1


@scale(100)
def case_reconnects_leave_no_threads_behind(live):
    live.make({"advanced": {"reconnect_backoff": [0.2]}})
    conn = connected(live.im, 1)
    live.im.wait_lwp("/r/SyncStatus/ackDiff", conn=conn)
    baseline = own_threads()
    assert {"ws-keepalive", "xianyu-ws", "xianyu-ws-io"} <= set(baseline)
    assert baseline.count("ws-keepalive") == baseline.count("xianyu-ws") == 1
    for n in range(2, 22):                      # 20 unrequested drops
        live.im.drop(conn)
        conn = connected(live.im, n)
    live.im.wait_lwp("/r/SyncStatus/ackDiff", conn=conn)
    wait_until(lambda: own_threads() == baseline, 5, f"threads {own_threads()} to settle at {baseline}")
    assert [t for t in live.logs.at("INFO") if t.endswith("秒后重连...")] == ["0.2 秒后重连..."] * 20


# ---------------------------------------------------------------- pushes --

def _decoded(value):
    """A pushed value as the client decodes it: map keys become text."""
    if isinstance(value, dict):
        return {str(k): _decoded(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_decoded(v) for v in value]
    return value


@scale(20)
def case_pushes_reach_the_shipper_and_the_chat_path(live):
    rec = Recorder(fail={"交易关闭"})
    c = live.make(shipper=rec)
    connected(live.im, 1)
    pushes = [trade_reminder(r, str(9000 + i)) for i, r in enumerate(REMINDERS)]
    live.im.push_messages(*pushes)
    events = rec.wait(len(REMINDERS))
    assert events == [(r, str(9000 + i), str(9000 + i), json.dumps(_decoded(p), ensure_ascii=False))
                      for i, (r, p) in enumerate(zip(REMINDERS, pushes))]
    # the shipper logs the unpaid and closed reminders itself
    trade_lines = [t for t in live.logs.at("INFO") if t.startswith("[交易事件] ")]
    assert [t.split(" ")[1] for t in trade_lines] == ["买家已付款", "等待卖家发货", "卖家已发货", "交易成功"]
    assert trade_lines[0].startswith("[交易事件] 买家已付款 ｜ 会话 9000 ｜ 报文 1=9000@goofish")
    # a receiver that raises costs only its own reminder
    assert live.logs.wait("ERROR", lambda t: "shipper failed on 交易关闭" in t)[0].startswith(
        "消息处理失败（已隔离，不影响后续消息）: ")

    # chat: remembered, logged, own and non-text messages filtered
    live.im.push_messages(chat_message("777", "在吗", cid="5566", nickname="买家甲"),
                          chat_message("778", "hello", cid="5567"),
                          chat_message("2200123", "我自己", cid="5566"),
                          chat_message("779", "  [图片]", cid="5568"),
                          chat_message("780", "没有会话"))
    live.logs.wait("DEBUG", lambda t: t == "非文本消息，跳过自动回复")
    received = [t for t in live.logs.at("INFO") if t.startswith("收到消息 [")]
    assert received == ["收到消息 [买家甲]: 在吗", "收到消息 [778]: hello", "收到消息 [779]:   [图片]"]
    assert "忽略自己发送的消息" in live.logs.at("DEBUG")
    cids = c._chat_cids
    assert {k: v[0] for k, v in cids.items()} == {"777": "5566", "778": "5567", "779": "5568"}
    wait_until(lambda: c.state.messages_received == 11, what="the counter")
    assert c.state.last_message_at > 0

    # without a shipper a reminder is only counted
    c.shipper = None
    live.im.push_messages(trade_reminder("买家已付款", "9100"))
    wait_until(lambda: c.state.messages_received == 12, what="the counter")
    c._drain_orders()
    assert len(rec.events) == len(REMINDERS)
    assert not any("9100" in t for t in live.logs.at("INFO"))


@scale(20)
def case_a_bad_item_is_isolated_among_good_ones(live):
    rec = Recorder()
    live.make(shipper=rec)
    conn = connected(live.im, 1)
    live.im.push_items([
        msgpack_item(trade_reminder("买家已付款", "1001")),
        {"bizType": 40, "data": 12345},                          # not a payload
        json_item({"plain": "json"}),                            # skipped silently
        {"data": ""},                                            # nothing to handle
        msgpack_item(trade_reminder("交易成功", "1002")),
    ])
    events = rec.wait(2)
    assert [e[:2] for e in events] == [("买家已付款", "1001"), ("交易成功", "1002")]
    errors = live.logs.wait("ERROR", lambda t: t.startswith("消息处理失败"))
    assert len(errors) == 1
    # a frame of the wrong shape ends only that frame
    live.im.send_json({"headers": {"mid": "bad 0"}, "body": {"syncPushPackage": {"data": "x"}}})
    live.im.push_messages(trade_reminder("卖家已发货", "1003"))
    assert rec.wait(3)[-1][:2] == ("卖家已发货", "1003")
    assert live.im.wait_frame(lambda f: f.headers.get("mid") == "bad 0", conn=conn).json["code"] == 200
    assert not conn.closed


@scale(50)
def case_a_slow_shipper_does_not_silence_the_connection(live):
    # the shipper takes twenty heartbeat intervals; the watchdog allows four
    rec = Recorder(block=20.0 / SCALE)
    c = live.make({"advanced": {"heartbeat_interval": 1}}, shipper=rec)
    conn = connected(live.im, 1)
    live.im.push_messages(trade_reminder("买家已付款", "2001"))
    assert rec.running.wait(5)
    # while the order is handled, the next frames are still read and acknowledged
    live.im.push_messages(trade_reminder("等待卖家发货", "2002"), headers={"mid": "during 0", "sid": "s"})
    live.im.wait_frame(lambda f: f.headers.get("mid") == "during 0", conn=conn)
    assert rec.events == []                                   # the first order is still being handled
    assert [e[:2] for e in rec.wait(2, timeout=5)] == [("买家已付款", "2001"), ("等待卖家发货", "2002")]
    time.sleep(2.0 / SCALE)
    assert not conn.closed and len(live.im.connections) == 1
    assert not any("心跳周期" in t for t in live.logs.at("WARNING"))
    assert c._last_activity > 0


@scale(50)
def case_failing_notifier_and_state_never_end_the_connection_thread(live):
    rec = Recorder()
    c = live.make(shipper=rec)
    conn = connected(live.im, 1)
    notifier.fail_calls = True
    c.state.fail_calls = True
    live.im.close(code=None, conn=conn)                         # unrequested: offline notice (raises)
    conn = connected(live.im, 2)                                # reconnect_ok (raises), connected (raises)
    live.im.push_messages(trade_reminder("买家已付款", "3001"), chat_message("777", "hi", cid="3001"))
    assert rec.wait(1)[0][:2] == ("买家已付款", "3001")
    assert c._thread.is_alive() and not conn.closed
    assert "连接关闭: code=None msg=None" in live.logs.at("INFO")
    assert [args for op, args, _ in notifier.calls if op == "offline"] == [
        (LABEL, "WebSocket 连接中断（code=None），正在按退避策略自动重连")]
    assert len([op for op, _, _ in notifier.calls if op == "reconnect_ok"]) == 1
    warnings = live.logs.at("WARNING")
    assert any(w.startswith("通知发送失败") for w in warnings)
    assert any(w.startswith("运行状态更新失败") for w in warnings)


# ---------------------------------------------------------------- the runner --

test_live_link = run_cases(globals())
