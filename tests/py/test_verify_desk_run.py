"""A browser-assisted verification end to end in a real headless Chromium:
the desk launches the browser (through a script that records its command
line and adds what a headless test browser needs), carries the stored
cookies in, the test plays the user on the fake marketplace's login page and
slider, and the renewed login is written back through a real account hub
whose account then reconnects to the fake IM server. Then every ending of a
run, and the races of start, cancel and the teardown.

The core's clock speed is fixed once per process, so each case runs in an
interpreter of its own, bounded in time (the `case_*` functions). Skipped
only when no Chromium is installed."""
import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import pytest

from fakes.web_login import WebLogin, chromium_resolver_rule
from fakes.ws_client import MiniWsClient
from harness.own_interpreter import IN_CHILD, own_pid_namespace, run_cases, scale

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
pytestmark = pytest.mark.skipif(not CHROMIUM, reason="no Chromium installed")

SEED = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=old_1700000000000; cookie2=stale"
USER = "2200123"

if IN_CHILD:
    from app import account_hub as ah
    from app import verify_desk as vd
    import notifier
    from config_store import ConfigStore
    from fakes.core_log import CoreLog
    from fakes.waits import wait_until

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]


_scratch = []


def _remove_scratch():
    for folder in _scratch:
        shutil.rmtree(folder, ignore_errors=True)


def browser_scratch():
    """A folder of this process's own for the browsers' scratch folders (the
    singleton socket a browser killed mid-run leaves behind), removed when the
    process ends. Short: the socket's path has a length limit."""
    if not _scratch:
        _scratch.append(tempfile.mkdtemp(prefix="cr-"))
        atexit.register(_remove_scratch)
    return _scratch[0]


def browser_script(folder, argv_log, mode="chromium"):
    """An executable that records its arguments, then runs headless Chromium
    with them (or, for the endings a browser will not give, something else
    holding them)."""
    extra = ["--headless=new", "--disable-background-networking", "--disable-gpu",
             f"--host-resolver-rules={chromium_resolver_rule()}"]
    if os.geteuid() == 0:
        extra.insert(1, "--no-sandbox")
    quoted = " ".join(f"'{a}'" for a in extra)
    body = {
        "chromium": f'exec "{CHROMIUM}" {quoted} "$@"',
        "slow": f'sleep 2; exec "{CHROMIUM}" {quoted} "$@"',
        "silent": f'exec "{sys.executable}" -c "import time; time.sleep(120)" "$@"',
    }[mode]
    path = os.path.join(folder, f"browser-{mode}")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"{{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '----'; }} >> '{argv_log}'\n"
                f"TMPDIR='{browser_scratch()}'; export TMPDIR\n"
                f"{body}\n")
    os.chmod(path, 0o755)
    return path


def free_port_window():
    """A first debugging port of this case's own, so that cases running at
    once do not race for the same one."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return port if port + 40 < 65536 else 20000 + port % 20000


def launches(argv_log):
    """Every command line the desk started, argv[1:] each."""
    if not os.path.exists(argv_log):
        return []
    text = open(argv_log, encoding="utf-8").read()
    return [chunk.strip("\n").split("\n") for chunk in text.split("----\n") if chunk.strip("\n")]


def holders(profile):
    """The pids whose command line names the profile folder."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if profile.encode() in cmd:
            out.append(int(pid))
    return out


def end_holders(profile):
    for pid in holders(profile):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def listening(port):
    """(local address, state) of every socket listening on the port."""
    out = []
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                addr, state = fields[1], fields[3]
                if state == "0A" and int(addr.rsplit(":", 1)[1], 16) == port:
                    out.append((name, addr))
    return out


def browser_cookies(port):
    """(name, value, domain) of every cookie the browser holds, asked over
    the test's own DevTools connection."""
    version = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/version", timeout=5).read())
    path = "/" + version["webSocketDebuggerUrl"].split("/", 3)[3]
    ws = MiniWsClient(port, path)
    try:
        ws.send_json({"id": 1, "method": "Storage.getCookies"})
        for _ in range(100):
            msg = ws.read_json()
            if msg.get("id") == 1:
                return [(c["name"], c["value"], c["domain"]) for c in msg["result"]["cookies"]]
    finally:
        ws.close()
    return []


class Stages:
    """The stages a desk went through, seen by polling its status."""

    def __init__(self, desk):
        self.desk, self.seen, self._stop = desk, [], threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            stage = self.desk.status()["stage"]
            if not self.seen or self.seen[-1] != stage:
                self.seen.append(stage)
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        return self.seen


@pytest.fixture
def world(plain_im_market, tmp_path, monkeypatch):
    """The fakes, a hub with one account, a desk, the browser script (plain
    transport: the scripted browser speaks plain HTTP to the fakes)."""
    market, im = plain_im_market
    web = WebLogin(market)
    web.gate_tokens()
    notifier.reset()
    monkeypatch.setenv("STALLHAND_DEVTOOLS_PORT", str(free_port_window()))
    argv_log = str(tmp_path / "argv.log")
    monkeypatch.setenv("STALLHAND_BROWSER", browser_script(str(tmp_path), argv_log))
    store = ConfigStore({"accounts": [{"id": "a", "name": "店A", "cookie": SEED, "user_id": USER}]})
    hub = ah.AccountHub(store)
    hub.load_all()
    desk = vd.VerifyDesk(store, hub, str(tmp_path))
    profile = str(tmp_path / "data" / "edge_profile")
    w = type("World", (), dict(market=market, im=im, web=web, store=store, hub=hub, desk=desk, profile=profile,
                               argv_log=argv_log, tmp=str(tmp_path), logs=CoreLog(LOG_FILE)))
    yield w
    desk.cancel()
    desk._wait_idle(30)
    hub.stop_all()
    end_holders(profile)


def wait_stage(desk, stage, timeout=40):
    wait_until(lambda: desk.status()["stage"] == stage, timeout, f"stage {stage} (at {desk.status()})")


def wait_ended(desk, timeout=40):
    wait_until(lambda: not desk.status()["busy"], timeout, f"the run to end (at {desk.status()})")
    return desk.status()


def risk_texts():
    return [args[1] for args in notifier.of("risk")]


@scale(10)
def case_a_verification_ends_done_and_the_account_reconnects(world):
    w = world
    stages = Stages(w.desk)
    assert w.desk.start("a") == {"ok": True, "stage": "launching"}
    wait_stage(w.desk, "need_login")
    argv = launches(w.argv_log)[0]
    port = int(argv[0].split("=", 1)[1])
    assert argv == [f"--remote-debugging-port={port}", f"--user-data-dir={w.profile}",
                    f"--remote-allow-origins=http://127.0.0.1:{port}", "--no-first-run",
                    "--no-default-browser-check", "--disable-features=Translate,OptimizationHints", "about:blank"]
    assert [addr for _, addr in listening(port)] == [f"0100007F:{port:04X}"]
    first_im = w.web.im_requests()[0]
    assert dict(first_im.cookies)["unb"] == USER and dict(first_im.cookies)["cookie2"] == "stale"
    assert ("unb", USER, ".goofish.com") in browser_cookies(port)
    assert ("unb", USER, ".taobao.com") in browser_cookies(port)

    w.web.log_in(USER)
    wait_stage(w.desk, "waiting")
    time.sleep(1)  # a few passes refused by the slider
    assert "done" not in stages.seen
    w.web.pass_slider()
    status = wait_ended(w.desk)
    seen = [s for s in stages.stop() if s != "captured"]
    assert status["stage"] == "done" and status["message"] == "处理成功，账号已恢复" and status["finished_at"] > 0
    after_login = seen[seen.index("need_login"):]
    assert seen.count("need_login") == 1 and after_login == ["need_login", "waiting", "done"], seen

    session = w.web.session
    stored = w.store.get()["accounts"][0]
    assert f"cookie2={session}" in stored["cookie"] and stored["user_id"] == USER
    info = w.logs.at("INFO")
    assert info.count("[风控处理] 浏览器停在登录页，已提示用户扫码登录") == 1
    assert w.logs.at("SUCCESS").count("[风控处理] 已拿到可用登录凭证，写回配置并重连") == 1
    assert "[风控处理] 已同步登录态并导航到消息页" in info
    assert any(t.startswith("[风控处理] 已注入 8 条 Cookie") for t in info)
    refused = [t for t in info if t.startswith("[风控处理] 校验未通过（滑块大概率还没过完）")]
    changes = info.count("[风控处理] 检测到浏览器 Cookie 变化，正在校验登录态…")
    assert 1 <= changes < len(refused)  # the same cookie is probed on every pass, its change logged once
    # the account's own connection, on the renewed cookie
    w.im.wait_lwp("/reg", 20)
    tokens = [r for r in w.market.gateway_requests("mtop.taobao.idlemessage.pc.login.token")
              if dict(r.cookies).get("cookie2") == session]
    assert len(tokens) >= 2  # the desk's probe and the account's reconnect
    ops = [c[0] for c in notifier.calls if c[0] in ("reconnect_ok", "notify", "risk")]
    assert ops == ["reconnect_ok", "notify"]
    label = notifier.of("reconnect_ok")[0][0]
    assert notifier.calls[[c[0] for c in notifier.calls].index("notify")] == (
        "notify", ("boot", "风控已处理完成", "已自动写入新的登录凭证并重连，账号恢复值守", "info"),
        {"dedupe_key": "risk-done:a", "account": label})
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(10)
def case_another_users_login_is_not_written_back(world):
    w = world
    before = w.store.get()["accounts"]
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    w.web.log_in("3300999")
    wait_stage(w.desk, "waiting")
    w.web.pass_slider()
    status = wait_ended(w.desk)
    assert status["stage"] == "error" and "3300999" in status["message"] and USER in status["message"]
    assert status["finished_at"] > 0
    assert w.store.get()["accounts"] == before
    assert risk_texts() == ["自动处理未成功：" + status["message"]]
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(60)
def case_no_usable_login_in_time_ends_timeout(world):
    w = world
    w.desk.start("a")
    status = wait_ended(w.desk, 60)
    assert status["stage"] == "timeout" and status["message"] == "等待超时，请重试（浏览器里需完成扫码登录 → 过滑块）"
    assert status["finished_at"] > 0
    assert risk_texts() == ["自动处理未成功：等待 300 秒仍未检测到有效登录，请重试"]
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(10)
def case_cancel_in_the_wait(world):
    w = world
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    started = time.monotonic()
    assert w.desk.cancel() == {"ok": True}
    assert not holders(w.profile) and time.monotonic() - started < 10
    status = wait_ended(w.desk)
    assert status["stage"] == "cancelled" and status["finished_at"] == 0.0
    assert notifier.calls == []


@scale(10)
def case_cancel_in_the_launch_opens_no_fallback_window(world, monkeypatch):
    w = world
    monkeypatch.setenv("STALLHAND_BROWSER", browser_script(w.tmp, w.argv_log, "slow"))
    w.desk.start("a")
    wait_until(lambda: launches(w.argv_log), 20, "the launch")
    w.desk.cancel()
    status = wait_ended(w.desk)
    assert status["stage"] == "cancelled"
    time.sleep(2.5)  # the slow script would have started its browser by now
    assert len(launches(w.argv_log)) == 1 and not holders(w.profile)
    assert notifier.calls == []


@scale(10)
def case_a_failing_write_back_ends_error(world):
    w = world

    def refuse(patch):
        raise RuntimeError("磁盘已满")
    w.store.update = refuse
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    w.web.log_in(USER)
    wait_stage(w.desk, "waiting")
    w.web.pass_slider()
    status = wait_ended(w.desk)
    assert status["stage"] == "error" and status["message"] == "写入凭证失败：磁盘已满"
    assert status["finished_at"] == 0.0
    assert risk_texts() == ["自动处理未成功：已获取凭证但写入失败：磁盘已满"]
    assert notifier.of("reconnect_ok") == []
    assert "[风控处理] 回写 Cookie 失败: 磁盘已满" in w.logs.at("ERROR")
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(10)
def case_a_notifier_failing_after_done_ends_error(world):
    w = world
    notifier.fail_calls = {"reconnect_ok"}
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    w.web.log_in(USER)
    wait_stage(w.desk, "waiting")
    w.web.pass_slider()
    status = wait_ended(w.desk)
    assert status["stage"] == "error" and "notifier unavailable (reconnect_ok)" in status["message"]
    assert status["finished_at"] > 0
    assert risk_texts() == ["自动处理未成功：" + status["message"]]
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(10)
def case_no_page_target_leaves_the_browser_open_until_the_next_start(world, monkeypatch):
    w = world
    monkeypatch.setenv("STALLHAND_BROWSER", browser_script(w.tmp, w.argv_log, "silent"))
    w.desk.start("a")
    status = wait_ended(w.desk, 60)
    assert status["stage"] == "error" and status["message"].startswith("浏览器登录态注入失败（调试通道被拒）")
    assert status["finished_at"] == 0.0
    assert risk_texts() == ["自动处理未成功：浏览器登录态注入失败（调试通道被拒）"]
    wait_until(lambda: len(launches(w.argv_log)) == 2, 10, "the fallback launch")
    runs = launches(w.argv_log)
    assert runs[1] == [f"--user-data-dir={w.profile}", w.market.web.base + "/im"]  # the fallback window
    left = holders(w.profile)
    assert left  # the launched browser and the fallback stay open for the user
    monkeypatch.setenv("STALLHAND_BROWSER", browser_script(w.tmp, w.argv_log, "chromium"))
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    assert not set(left) & set(holders(w.profile))
    assert any(t.startswith("[风控处理] 已结束残留的验证浏览器进程") for t in w.logs.at("INFO"))


@scale(10)
def case_a_leftover_browser_on_the_profile_is_ended_first(world):
    w = world
    os.makedirs(w.profile, exist_ok=True)
    left = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)", f"--user-data-dir={w.profile}"],
                            start_new_session=True)
    try:
        w.desk.start("a")
        wait_stage(w.desk, "need_login")
        # ended by the sweep, which reaps nothing: poll() here reaps it (this process is its parent)
        wait_until(lambda: left.poll() is not None and left.pid not in holders(w.profile), 10, "the leftover to end")
    finally:
        if left.poll() is None:
            left.kill()
            left.wait(5)


@scale(10)
def case_two_starts_at_once_start_one_run(world):
    w = world
    results = []
    barrier = threading.Barrier(2)

    def go():
        barrier.wait(5)
        results.append(w.desk.start("a"))
    threads = [threading.Thread(target=go) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert sorted(r["ok"] for r in results) == [False, True]
    assert [r["error"] for r in results if not r["ok"]] == ["已有一个验证窗口在处理中，请先等它结束或取消"]
    wait_stage(w.desk, "need_login")
    assert len(launches(w.argv_log)) == 1


def leave_cookies(w, cookies):
    """An earlier browser session on the shared profile (another account's
    verification, say) leaves these (name, value, domain or page address for
    a host-only cookie) cookies behind, lasting ones, as a browser keeps them
    on disk."""
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    folder = os.path.join(w.tmp, "earlier")
    os.makedirs(folder, exist_ok=True)
    script = browser_script(folder, os.path.join(folder, "argv.log"))
    browser = subprocess.Popen([script, f"--remote-debugging-port={port}", f"--user-data-dir={w.profile}",
                                "--no-first-run", "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def version():
            try:
                return json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/version", timeout=2).read())
            except OSError:
                return None
        wait_until(version, 20, "the earlier browser")
        ws = MiniWsClient(port, "/" + version()["webSocketDebuggerUrl"].split("/", 3)[3])
        lasting = time.time() + 86400
        for n, method, params in ((1, "Storage.setCookies", {"cookies": [
                {"name": name, "value": value, "expires": lasting,
                 **({"url": where} if where.startswith("http") else {"domain": where, "path": "/"})}
                for name, value, where in cookies]}), (2, "Browser.close", {})):
            ws.send_json({"id": n, "method": method, "params": params})
            while ws.read_json().get("id") != n:
                pass
        browser.wait(20)  # a browser that closes writes its cookies to the profile
    finally:
        if browser.poll() is None:
            browser.kill()
            browser.wait(5)


def pass_the_check(w, user=USER):
    w.web.log_in(user)
    wait_stage(w.desk, "waiting")
    w.web.pass_slider()
    return wait_ended(w.desk)


@scale(10)
def case_another_accounts_cookies_left_in_the_profile_never_reach_this_account(world):
    w = world
    leave_cookies(w, [("sgcookie", "other-account", ".goofish.com"), ("lid", "other-account", ".taobao.com"),
                      ("cookie2", "other-account", "http://www.goofish.com/im"), ("site", "kept", ".example.com")])
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    port = int(launches(w.argv_log)[0][0].split("=", 1)[1])
    held = browser_cookies(port)
    assert not [c for c in held if c[1] == "other-account"] and ("site", "kept", ".example.com") in held
    status = pass_the_check(w)
    assert status["stage"] == "done", status
    stored = w.store.get()["accounts"][0]["cookie"]
    assert f"cookie2={w.web.session}" in stored and "other-account" not in stored


@scale(10)
def case_another_users_lasting_unb_on_the_third_domain_blocks_nothing(world):
    w = world
    leave_cookies(w, [("unb", "3300999", ".tmall.com")])
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    status = pass_the_check(w)
    assert status["stage"] == "done", status
    assert w.store.get()["accounts"][0]["user_id"] == USER


def slot_gone_while_waiting(w, take_away):
    """The slot goes while its verification waits for the slider: the renewed
    cookie is stored nowhere, so the run ends "error", not "done"."""
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    take_away()
    status = pass_the_check(w)
    reason = "账号 a 没有配置，Cookie 未保存"
    assert (status["stage"], status["message"]) == ("error", "写入凭证失败：" + reason), status
    # (a slot that took the login over meets the slider with its own client: its own risk notice)
    assert [t for t in risk_texts() if t.startswith("自动处理")] == ["自动处理未成功：已获取凭证但写入失败：" + reason]
    assert notifier.of("reconnect_ok") == [] and notifier.of("notify") == []
    assert "a" not in [e["id"] for e in w.store.get()["accounts"]] and w.hub.get_account("a") is None
    assert not any(t.startswith("[账号 a] Cookie 已保存") for t in w.logs.at("INFO"))
    wait_until(lambda: not holders(w.profile), 15, "the browser to end")


@scale(10)
def case_a_slot_removed_while_its_check_waits_ends_error(world):
    slot_gone_while_waiting(world, lambda: world.hub.remove_account("a"))


@scale(10)
def case_a_slot_merged_away_while_its_check_waits_ends_error(world):
    w = world
    w.store.update({"accounts": w.store.get()["accounts"] + [{"id": "b", "name": "店B", "cookie": ""}]})
    slot_gone_while_waiting(w, lambda: w.hub.update_cookie("b", f"unb={USER}; _m_h5_tk=b_1; cookie2=b"))
    assert [e["id"] for e in w.store.get()["accounts"]] == ["b"]
    assert w.store.get()["accounts"][0]["cookie"] == f"unb={USER}; _m_h5_tk=b_1; cookie2=b"


class UnreadableConfig:
    """A configuration store whose every read fails."""

    def get(self):
        raise RuntimeError("config.json is unreadable")


@scale(10)
def case_an_unreadable_entry_falls_back_to_the_stored_cookies_user(world):
    """The other-user check cannot read the entry's user id: the stored
    cookie's unb stands in, and the passed slider is written back."""
    w = world
    desk = vd.VerifyDesk(UnreadableConfig(), w.hub, w.tmp)
    try:
        desk.start("a")
        wait_stage(desk, "need_login")
        w.web.log_in(USER)
        wait_stage(desk, "waiting")
        w.web.pass_slider()
        status = wait_ended(desk)
        assert status["stage"] == "done", status
        assert f"cookie2={w.web.session}" in w.store.get()["accounts"][0]["cookie"]
    finally:
        desk.cancel()
        desk._wait_idle(30)


def stat_of(pid):
    """(state, parent pid) of a process, None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


@own_pid_namespace
@scale(10)
def case_a_browser_swept_by_another_desk_is_reaped_by_its_own_desk_and_its_pid_never_killed(world, monkeypatch):
    w = world
    w.desk.start("a")
    wait_stage(w.desk, "need_login")
    (browser,) = [p for p in holders(w.profile) if (stat_of(p) or ("", 0))[1] == os.getpid()]
    # a second desk sweeps the profile (with a browser that starts nothing more)
    monkeypatch.setenv("STALLHAND_BROWSER", browser_script(w.tmp, w.argv_log, "silent"))
    other = vd.VerifyDesk(w.store, w.hub, w.tmp)
    try:
        assert other.start("a")["ok"]
        # ended, and left for its own desk to reap: the pid stays taken meanwhile
        wait_until(lambda: stat_of(browser) in (None, ("Z", os.getpid())), 15, "the swept browser to end")
        status = wait_ended(w.desk)
        assert status["stage"] == "error" and status["message"] == "验证浏览器已被关闭（可能被另一个验证窗口结束），请重试"
        assert stat_of(browser) is None  # reaped by the first desk's teardown
        # The browser's own children were orphaned to this interpreter (pid 1
        # here); while their zombies last, they keep its group id taken.
        for pid in os.listdir("/proc"):
            if pid.isdigit() and stat_of(pid) == ("Z", os.getpid()):
                os.waitpid(int(pid), os.WNOHANG)
        # the freed pid goes to a stranger leading a process group of its own
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(browser - 1))
        stranger = subprocess.Popen(["sleep", "60"], start_new_session=True)
        try:
            assert stranger.pid == browser, (stranger.pid, browser)
            w.desk.cancel()
            w.desk._kill_browser()
            time.sleep(0.2)
            assert stranger.poll() is None
        finally:
            stranger.kill()
            stranger.wait(5)
    finally:
        other.cancel()
        other._wait_idle(30)


test_verify_desk_run = run_cases(globals(), timeout=150)
