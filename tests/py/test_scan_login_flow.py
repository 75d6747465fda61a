"""The QR login against the fake passport over TLS, each case in an
interpreter of its own with the clock sped up (10x unless marked): the whole
flow, every ending of the failure table, cancel and a replaced worker, a
missing encoder."""
import contextlib
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from fakes import qr_login
from fakes.core_log import CoreLog
from fakes.http_peer import Reply, dropped
from fakes.waits import wait_until
from harness.own_interpreter import IN_CHILD, run_cases, scale

if IN_CHILD:
    import fakes.market as fm

PAGE_QUERY = ["lang", "appName", "appEntrance", "styleType", "bizParams", "notLoadSsoView", "notKeepLogin",
              "isMobile", "qrCodeFirst", "stie", "rnd"]
FRAME = ["jsv", "appKey", "t", "sign", "v", "type", "dataType", "timeout", "api", "data"]
PAGE_FORM_SENT = [("appName", "xianyu"), ("appEntrance", "web"), ("umidTag", "SERVER"), ("isMobile", "false"),
                  ("hsiz", "12"), ("returnUrl", ""), ("extra", '{"a":1,"b":[1,2]}'), ("lang", "zh_cn")]
FAILED = "扫码登录失败: "


@pytest.fixture(scope="module")
def tls_market(tmp_path_factory):
    tls = fm.make_test_ca(str(tmp_path_factory.mktemp("ca")))
    with fm.FakeMarket(tls=tls) as fake:
        fake.tls_files = tls
        yield fake


@pytest.fixture
def passport(tls_market, monkeypatch):
    """(market, qr routes): the settings point at the TLS fake, the gateway
    issues the warm-up's _m_h5_tk."""
    tls_market.reset()
    for name, value in tls_market.client_env().items():
        monkeypatch.setenv(name, value)
    monkeypatch.setenv("STALLHAND_EXTRA_CA_FILE", tls_market.tls_files.ca)
    tls_market.gateway.token_authority = True
    yield tls_market, qr_login.install(tls_market)
    tls_market.reset()


@pytest.fixture
def logs():
    return CoreLog(os.environ["STALLHAND_LOG_FILE"])


def scan_login():
    import app.scan_login as sl
    return sl


def run_login(calls, on_success=None, timeout=30):
    sl = scan_login()
    m = sl.QRLoginManager(on_success or (lambda cookie, uid: calls.append((cookie, uid))))
    assert m.start() == {"ok": True}
    assert m._wait_idle(timeout), "the login did not end"
    return m


def script_to_code(qr, *polls):
    qr.page(qr_login.login_page())
    qr.generate(qr_login.generated())
    qr.polls(*polls)


# ----------------------------------------------------------- whole flow --

def case_whole_flow_to_success(passport, logs):
    market, qr = passport
    seen = []
    m_box = []
    answers = [qr_login.status("NEW"), qr_login.status("NEW"), qr_login.status("SCANED"),
               qr_login.status("SCANED"), qr_login.confirmed("2200123")]

    def poll(rec):
        seen.append(m_box[0].status() if m_box else None)
        return answers.pop(0)

    qr.page(qr_login.login_page())
    qr.generate(qr_login.generated())
    market.passport.route(qr_login.QUERY_PATH, poll)
    calls = []
    sl = scan_login()
    m = sl.QRLoginManager(lambda cookie, uid: calls.append((cookie, uid, m.status()["status"])))
    m_box.append(m)
    m.start()
    assert m._wait_idle(30)

    # the requests, in order
    warm = "/h5/mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get/1.0/"
    steps = [(r.method, r.host, r.path) for r in market.requests]
    assert steps == [("GET", fm.GATEWAY_HOST, warm), ("POST", fm.GATEWAY_HOST, warm),
                     ("GET", fm.PASSPORT_HOST, qr_login.LOGIN_PAGE_PATH),
                     ("GET", fm.PASSPORT_HOST, qr_login.GENERATE_PATH)] + \
        [("POST", fm.PASSPORT_HOST, qr_login.QUERY_PATH)] * 5
    for r in market.requests:
        assert r.header("User-Agent").startswith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")
        assert r.header("Referer") == market.passport.base + "/" and r.header("Origin") == market.passport.base
        assert r.header("Accept") == "application/json, text/plain, */*"

    # the signed warm-up call, over the token the first GET brought
    get, post = market.requests[0], market.requests[1]
    assert get.query == [] and post.body == b""
    assert [k for k, _ in post.query] == FRAME
    token = market.gateway.issued_tokens[0]
    q = dict(post.query)
    assert q["data"] == '{"bizScene":"home"}' and q["appKey"] == fm.APP_KEY and re.fullmatch(r"\d{13}", q["t"])
    assert q["sign"] == hashlib.md5(f"{token}&{q['t']}&{fm.APP_KEY}&{q['data']}".encode()).hexdigest()
    assert (q["jsv"], q["v"], q["type"], q["dataType"], q["timeout"], q["api"]) == \
        ("2.7.2", "1.0", "originaljson", "json", "20000", "mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get")
    assert f"_m_h5_tk={token}_" in post.cookie

    page = market.requests[2]
    assert [k for k, _ in page.query] == PAGE_QUERY
    pq = dict(page.query)
    assert (pq["bizParams"], pq["stie"], pq["appName"], pq["qrCodeFirst"]) == ("", "77", "xianyu", "false")
    assert re.fullmatch(r"0\.\d+", pq["rnd"]), pq["rnd"]

    assert market.requests[3].query == PAGE_FORM_SENT
    for p in market.requests[4:]:
        assert p.form == PAGE_FORM_SENT + [("t", "T-1700000000"), ("ck", "CK-fake")]

    # the record as each poll went out: the image stays through "scanned"
    statuses = [s["status"] for s in seen]
    assert statuses == ["waiting", "waiting", "waiting", "scanned", "scanned"]
    assert all(s["qr_image"].startswith("data:image/png;base64,") for s in seen)

    (cookie, uid, status_then), = calls
    assert uid == "2200123" and status_then == "success"
    pairs = [p.split("=", 1) for p in cookie.split("; ")]
    names = [k for k, _ in pairs]
    assert len(names) == len(set(names))
    assert dict(pairs)["unb"] == "2200123" and dict(pairs)["_m_h5_tk"].startswith(token + "_")
    assert dict(pairs)["cookie2"] == "c2-2200123"
    assert m.status() == {"status": "success", "message": "登录成功！Cookie 已保存，正在连接…", "qr_image": "",
                          "user_id": "2200123"}
    assert "扫码登录成功: 用户 2200123" in logs.at("SUCCESS")
    for line in logs.at("INFO"):
        assert token not in line and "c2-2200123" not in line


# ----------------------------------------------------- the ending table --

LONG_RET = ["FAIL_BIZ_QRCODE_GEN::生成失败" + "很长的说明" * 40, "second"]


def refusal(qr):
    qr.page(qr_login.login_page())
    qr.generate(qr_login.refused(LONG_RET))


def no_view_data(qr):
    qr.page(qr_login.html("<html><script>window.other = {};</script></html>"))


def empty_form(qr):
    qr.page(qr_login.login_page(form={}))


def view_not_json(qr):
    qr.page(qr_login.html("<script>window.viewData = {loginFormData: 1};</script>"))


def expired(qr):
    script_to_code(qr, qr_login.status("NEW"), qr_login.status("EXPIRED"))


def iframe_true(qr):
    script_to_code(qr, qr_login.confirmed(iframe_redirect=True))


def iframe_text(qr):
    script_to_code(qr, qr_login.confirmed(iframe_redirect="true"))


def no_unb(qr):
    script_to_code(qr, qr_login.confirmed(set_unb=False))


def poll_recovers(qr):
    # 4 s real against a 20 s (2 s real) request timeout, then a non-JSON answer
    script_to_code(qr, qr_login.slow(qr_login.status("NEW"), 4.0), qr_login.not_json(), qr_login.confirmed("77"))


def generate_not_json(qr):
    qr.page(qr_login.login_page())
    qr.generate(qr_login.not_json())


def generate_no_ck(qr):
    qr.page(qr_login.login_page())
    qr.generate(Reply(json={"content": {"success": True, "data": {"t": "1", "codeContent": "x"}}}))


def page_dropped(qr):
    qr.page(dropped())


def poll_bad_shape(qr):
    script_to_code(qr, Reply(json={"content": {"data": ["x"]}}))


ENDINGS = {
    "refusal": (refusal, "failed", FAILED + "生成二维码失败: " + str(LONG_RET)[:150], False),
    "no_view_data": (no_view_data, "failed", FAILED + "获取登录参数失败（登录页结构可能已变化）", False),
    "empty_form": (empty_form, "failed", FAILED + "登录页缺少 loginFormData", False),
    "view_not_json": (view_not_json, "failed", None, False),
    "expired": (expired, "expired", "二维码已过期，请重新获取", False),
    "iframe_true": (iframe_true, "verification_required", "该账号触发了安全验证，请改用下方手动粘贴 Cookie 方式", False),
    "iframe_text": (iframe_text, "success", "登录成功！Cookie 已保存，正在连接…", True),
    "no_unb": (no_unb, "failed", "登录响应中缺少用户 ID，请重试或改用手动粘贴 Cookie", False),
    "poll_recovers": (poll_recovers, "success", "登录成功！Cookie 已保存，正在连接…", True),
    "poll_bad_shape": (poll_bad_shape, "failed", None, False),
    "generate_not_json": (generate_not_json, "failed", None, False),
    "generate_no_ck": (generate_no_ck, "failed", None, False),
    "page_dropped": (page_dropped, "failed", None, False),
}


@pytest.mark.parametrize("name", list(ENDINGS))
def case_endings(passport, logs, name):
    market, qr = passport
    script, status, message, called = ENDINGS[name]
    script(qr)
    calls = []
    m = run_login(calls)
    record = m.status()
    assert record["status"] == status, record
    assert record["qr_image"] == ""
    if message is not None:
        assert record["message"] == message
    else:
        assert record["message"].startswith(FAILED) and len(record["message"]) > len(FAILED)
    # no answer body in the record or the logs
    for text in [record["message"]] + logs.at("ERROR") + logs.at("WARNING"):
        assert "loginFormData: 1" not in text and '["x"]' not in text and "系统繁忙" not in text
        assert "rnd=" not in text and "CK-fake" not in text  # no query, no form
    assert bool(calls) == called
    if status == "failed" and message != "登录响应中缺少用户 ID，请重试或改用手动粘贴 Cookie":
        assert FAILED + record["message"][len(FAILED):] in logs.at("ERROR")
    if name == "poll_recovers":
        warnings = [w for w in logs.at("WARNING") if w.startswith("扫码状态轮询异常: ")]
        assert len(warnings) >= 2 and any("query.do" in w for w in warnings)
        assert calls[0][1] == "77"


def with_ff(reply: Reply) -> Reply:
    """The reply with every "@" of its body as the byte 0xFF (not UTF-8)."""
    reply.body = reply.payload().replace(b"@", b"\xff")
    return reply


def case_bytes_that_are_not_utf8_never_lose_a_login(passport, logs):
    """A 0xFF in a form value of the login page, in a cookie and in unb: the
    login completes, the host gets the cookies as Latin-1 text and every
    status read works."""
    market, qr = passport
    qr.page(with_ff(qr_login.login_page(form=dict(qr_login.PAGE_FORM, hsiz="1@2"))))
    qr.generate(qr_login.generated())
    done = qr_login.confirmed("22@01")
    done.set_cookies = tuple(c.replace("@", "\xff") for c in done.set_cookies) + \
        ("cookie3=a\xfeb; Domain=.goofish.com; Path=/",)
    qr.polls(done)
    calls = []
    m = run_login(calls)
    assert m.status() == {"status": "success", "message": "登录成功！Cookie 已保存，正在连接…", "qr_image": "",
                          "user_id": "22\xff01"}
    assert m.status()["user_id"] == "22\xff01"
    (cookie, uid), = calls
    assert uid == "22\xff01" and "unb=22\xff01" in cookie and "cookie3=a\xfeb" in cookie
    assert dict(qr.requests(qr_login.GENERATE_PATH)[0].query)["hsiz"] == "1\ufffd2"
    assert not any("回调处理失败" in e for e in logs.at("ERROR"))


def case_on_success_is_an_attribute_the_worker_reads(passport):
    market, qr = passport
    script_to_code(qr, qr_login.confirmed("41"))
    sl = scan_login()
    first, calls = (lambda cookie, uid: None), []
    m = sl.QRLoginManager(first)
    assert m.on_success is first
    m.on_success = lambda cookie, uid: calls.append(uid)
    assert m.on_success is not first
    m.start()
    assert m._wait_idle(30) and calls == ["41"]


def case_a_refusal_text_that_is_not_utf8_still_reads(passport, logs):
    market, qr = passport
    qr.page(qr_login.login_page())
    qr.generate(with_ff(qr_login.refused(["FAIL@x"])))
    m = run_login([])
    for _ in range(2):
        record = m.status()
        assert (record["status"], record["message"]) == ("failed", FAILED + "生成二维码失败: ['FAIL\ufffdx']")


@scale(30)
def case_deadline_passes(passport, logs):
    market, qr = passport
    script_to_code(qr)  # every poll answers "NEW"
    calls = []
    m = run_login(calls, timeout=60)
    assert m.status() == {"status": "expired", "message": "二维码超时未扫码，请重新获取", "qr_image": "",
                          "user_id": ""}
    polls = qr.requests(qr_login.QUERY_PATH)
    assert 10 <= len(polls) <= 301 and calls == []


def case_raising_callback_keeps_success(passport, logs):
    market, qr = passport
    script_to_code(qr, qr_login.confirmed("31"))

    def boom(cookie, uid):
        raise ValueError("host is not ready")

    m = run_login([], on_success=boom)
    assert m.status()["status"] == "success" and m.status()["user_id"] == "31"
    assert [e for e in logs.at("ERROR") if e.startswith("扫码登录回调处理失败: ")] == ["扫码登录回调处理失败: host is not ready"]


# ------------------------------------------------------------ manager --

@scale(1)  # the record's clock is then the host's time.time()
def case_expiry_is_a_view_of_waiting_only():
    sl = scan_login()
    m = sl.QRLoginManager(lambda c, u: None)
    now = time.time()
    m._set(status="waiting", message="请用手机闲鱼 App 扫一扫登录", qr_image="data:x", user_id="", created=now - 299.5)
    assert m.status()["status"] == "waiting"
    m._set(created=now - 301)
    assert m.status() == {"status": "expired", "message": "二维码已过期，请重新获取", "qr_image": "", "user_id": ""}
    m._set(status="scanned", message="已扫码，请在手机上点击确认登录")
    view = m.status()
    assert view["status"] == "scanned" and view["qr_image"] == "data:x" and "created" not in view
    m._set(status="success", user_id="42")
    m.cancel()
    assert m.status() == {"status": "idle", "message": "已取消", "qr_image": "", "user_id": "42"}


def case_cancel_during_warm_up(passport):
    market, qr = passport
    warm = "/h5/mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get/1.0/"
    market.gateway.script(warm, qr_login.slow(Reply(json={}), 0.5))
    script_to_code(qr, qr_login.confirmed("5"))
    calls = []
    sl = scan_login()
    m = sl.QRLoginManager(lambda c, u: calls.append(u))
    seen = []
    m.start()
    wait_until(lambda: market.requests, timeout=10, what="the warm-up")
    m.cancel()
    watching = True

    def watch():
        while watching:
            seen.append(m.status())
            time.sleep(0.002)

    t = threading.Thread(target=watch)
    t.start()
    try:
        assert m._wait_idle(30)
    finally:
        watching = False
        t.join(5)
    assert seen and all(s == {"status": "idle", "message": "已取消", "qr_image": "", "user_id": ""} for s in seen)
    assert calls == [] and qr.requests(qr_login.QUERY_PATH) == []


def case_replaced_worker_cannot_touch_the_new_session(passport):
    market, qr = passport
    old_polled, old_answered = threading.Event(), threading.Event()

    def poll(rec):
        if rec.field("ck") == "CK-old":
            old_polled.set()
            time.sleep(0.6)  # inside the 2 s (real) request timeout: the old code gets confirmed
            old_answered.set()
            return qr_login.confirmed("1111")
        if not old_answered.is_set() or time.monotonic() - answered_at[0] < 0.5:
            if old_answered.is_set() and not answered_at[0]:
                answered_at[0] = time.monotonic()
            return qr_login.status("NEW")
        return qr_login.confirmed("2222")

    answered_at = [0.0]
    qr.page(qr_login.login_page(), qr_login.login_page())
    qr.generate(qr_login.generated(ck="CK-old"), qr_login.generated(ck="CK-new"))
    market.passport.route(qr_login.QUERY_PATH, poll)
    calls = []
    sl = scan_login()
    m = sl.QRLoginManager(lambda c, u: calls.append(u))
    m.start()
    assert old_polled.wait(10)
    assert m.start() == {"ok": True}
    seen = []
    while not calls and len(seen) < 20000:
        seen.append(m.status())
        time.sleep(0.002)
    assert m._wait_idle(30)
    wait_until(old_answered.is_set, timeout=10, what="the old poll's answer")
    time.sleep(0.3)
    seen.append(m.status())
    assert calls == ["2222"]
    assert all(s["user_id"] in ("", "2222") for s in seen)
    assert m.status()["user_id"] == "2222" and m.status()["status"] == "success"
    new_polls = [r for r in qr.requests(qr_login.QUERY_PATH) if r.field("ck") == "CK-new"]
    assert new_polls


def case_missing_encoder(passport, logs, monkeypatch):
    monkeypatch.setenv("STALLHAND_QRENCODE_LIB", "/nonexistent/libqrencode.so.4")
    market, qr = passport
    sl = scan_login()  # the module still imports
    with pytest.raises(sl.QRLoginError) as err:
        sl._render_qr_png_b64("x")
    assert "libqrencode4" in str(err.value)
    script_to_code(qr)
    calls = []
    m = run_login(calls)
    assert m.status()["status"] == "failed"
    assert m.status()["message"] == FAILED + str(err.value)
    assert qr.requests(qr_login.QUERY_PATH) == [] and calls == []


WARM = "/h5/mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get/1.0/"


@pytest.mark.parametrize("set_cookies, token", [
    ((), ""),                                                              # signed over "&t&..."
    (("m_h5_tk=AAA_1; Domain=.goofish.com; Path=/", "_m_h5_tk=BBB_2; Domain=.goofish.com; Path=/"), "AAA"),
    (("m_h5_tk=; Domain=.goofish.com; Path=/", "_m_h5_tk=BBB_2; Domain=.goofish.com; Path=/"), "BBB"),
    (("_m_h5_tk=whole; Domain=.goofish.com; Path=/",), "whole"),
])
def case_warm_up_token(passport, set_cookies, token):
    market, qr = passport
    market.gateway.token_authority = False
    market.gateway.script(WARM, Reply(json={}, set_cookies=set_cookies))
    script_to_code(qr, qr_login.confirmed("9"))
    run_login([])
    q = dict(market.gateway.requests()[1].query)
    assert q["sign"] == hashlib.md5(f"{token}&{q['t']}&{fm.APP_KEY}&{q['data']}".encode()).hexdigest()


EXITING = textwrap.dedent("""
    import sys, time
    import app.scan_login as sl
    m = sl.QRLoginManager(lambda c, u: open(sys.argv[1], "w").write(u))
    m.start()
    deadline = time.monotonic() + 20
    while m.status()["status"] != "waiting" and time.monotonic() < deadline:
        time.sleep(0.01)
    print(m.status()["status"], flush=True)
    time.sleep(0.3)  # the first poll is in flight
""")


def case_interpreter_exit_stops_the_session(passport, tmp_path, logs):
    market, qr = passport
    # answered inside the 2 s (real) request timeout, after the interpreter began to end
    script_to_code(qr, qr_login.slow(qr_login.confirmed("66"), 1.0))
    marker = tmp_path / "called"
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(scan_login().__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", EXITING, str(marker)], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["waiting"]
    assert qr.requests(qr_login.QUERY_PATH)
    # the exit waited for the worker, which saw its confirmation but, stopped, did not call back
    assert "扫码登录成功: 用户 66" in logs.at("SUCCESS")
    assert not marker.exists()


@contextlib.contextmanager
def login_into_a_hub(passport, monkeypatch, hook=None):
    """The host's callback calls update_cookie for a slot made by add_account;
    yields (manager, hub, store, slot id, the slot's registration) once that
    slot connected to the fake IM server."""
    from app import account_hub as ah
    from config_store import ConfigStore
    from fakes.im_server import FakeImServer

    market, qr = passport
    with FakeImServer() as im:
        im.serve_tokens(market)
        for name, value in im.client_env(market.client_env()).items():   # both fakes' names resolved
            monkeypatch.setenv(name, value)
        store = ConfigStore({"accounts": []})
        hub = ah.AccountHub(store)
        hub.on_cookie_updated = hook
        slot = hub.add_account("新店")["account_id"]
        script_to_code(qr, qr_login.status("SCANED"), qr_login.confirmed("2200777"))
        try:
            m = run_login([], on_success=lambda cookie, uid: hub.update_cookie(slot, cookie))
            (conn,) = im.wait_connections(1, 20)
            yield m, hub, store, slot, im.wait_lwp("/reg", 20, conn)
        finally:
            hub.stop_all()


def case_end_to_end_with_account_hub(passport, monkeypatch):
    """The login's cookie goes into the new slot, which connects with it."""
    with login_into_a_hub(passport, monkeypatch) as (m, hub, store, slot, reg):
        assert m.status()["status"] == "success"
        assert reg.headers["did"].endswith("-2200777")
        (entry,) = store.get()["accounts"]
        assert (entry["id"], entry["user_id"], entry["enabled"]) == (slot, "2200777", True)
        assert "unb=2200777" in entry["cookie"] and hub.get_account(slot).running


def case_an_interrupt_in_the_hook_on_the_login_thread_is_only_a_warning(passport, monkeypatch, logs):
    """On the core's own thread ("qr-login") an interrupt raised by a host
    callback is a failure like any other: logged, and the login goes on."""
    def hook(account_id):
        raise KeyboardInterrupt
    with login_into_a_hub(passport, monkeypatch, hook) as (m, hub, _, slot, _):
        assert m.status()["status"] == "success" and hub.get_account(slot).running
        assert "登录后自动同步商品未能启动（不影响登录）：" in logs.at("WARNING")
        assert not [t for t in logs.at("ERROR") if t.startswith("扫码登录回调处理失败")]


test_scan_login_flow = run_cases(globals(), default_scale=10, timeout=120)
