"""The marketplace's web pages that a verification browser sees, on the fake
marketplace (`fakes.market.FakeMarket`), and the slider gate of the IM token:

- the web IM page (`IM_PATH` on the web host): shown to a browser whose
  `cookie2` is the session of the latest login (`log_in`); any other browser
  is sent (302) to the passport's login page;
- the login page (`LOGIN_PATH` on the passport host), whose script polls
  `POLL_PATH` every 200 ms: once the test has played the user's login
  (`log_in(unb, token)`), the poll's answer sets `unb`, `_m_h5_tk` and
  `cookie2` on the marketplace's cookie domain and the page goes through the
  parent platform's single sign-on (`SSO_PATH` on `SSO_HOST`, which sets the
  same login on its own domain) back to the IM page;
- the token operation answers with a risk-control verdict until the test
  passes the slider (`pass_slider`); afterwards the IM fake's own issuer (its
  `serve_tokens`) answers.

`chromium_resolver_rule()` maps the marketplace's and its parent platform's
names to 127.0.0.1 for a browser. Standard library only.
"""
from __future__ import annotations

import itertools
import json
import threading
import time

try:
    from fakes.gateway import GATEWAY_HOST, ret
    from fakes.http_peer import Recorded, Reply, html
except ImportError:  # imported as a sibling module
    from gateway import GATEWAY_HOST, ret
    from http_peer import Recorded, Reply, html

SSO_HOST = "login.taobao.com"
SSO_PATH = "/sso"
IM_PATH = "/im"
LOGIN_PATH = "/newlogin/login.htm"
POLL_PATH = "/newlogin/poll"
TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"
RISK_RET = "RGV587_ERROR::SM::哎哟喂,被挤爆啦,请稍后重试"


def chromium_resolver_rule() -> str:
    return "MAP *.goofish.com 127.0.0.1, MAP *.taobao.com 127.0.0.1"


class WebLogin:
    def __init__(self, market, cookie_domain: str = ".goofish.com", parent_domain: str = ".taobao.com"):
        self.market = market
        self.cookie_domain = cookie_domain
        self.parent_domain = parent_domain
        self.login = None  # (unb, token, session) of the latest login
        self.sso = market.mount(SSO_HOST)
        self.sso.route(SSO_PATH, self._sso)
        self._lock = threading.Lock()
        self._sessions = itertools.count(1)
        self.session = None          # cookie2 of the latest login
        self.pending = None          # (unb, token) of a login the page has not picked up yet
        self.slider_passed = False
        self.logins_served = 0
        market.web.route(IM_PATH, self._im)
        market.passport.route(LOGIN_PATH, self._login_page)
        market.passport.route(POLL_PATH, self._poll)

    # -- playing the user
    def log_in(self, unb: str, token: str = "freshtoken"):
        with self._lock:
            self.pending = (unb, token)

    def pass_slider(self):
        with self._lock:
            self.slider_passed = True

    def gate_tokens(self):
        """Puts the slider in front of the token issuer installed now."""
        issue = self.market.handler_at(GATEWAY_HOST, TOKEN_API)

        def gate(rec: Recorded):
            with self._lock:
                passed = self.slider_passed
            if not passed:
                return ret(RISK_RET, api=TOKEN_API)
            return issue(rec) if issue else None
        self.market.gateway.handle(TOKEN_API, gate)

    # -- what the browser asked
    def im_requests(self):
        return self.market.web.requests(IM_PATH)

    # -- the pages
    def _im(self, rec: Recorded):
        with self._lock:
            session = self.session
        if session and dict(rec.cookies).get("cookie2") == session:
            return html(f"<html><head><title>消息</title></head><body>IM</body></html>")
        target = self.market.passport.base + LOGIN_PATH
        return Reply(status=302, body=b"", content_type="text/html", headers=(("Location", target),))

    def _login_page(self, rec: Recorded):
        poll = json.dumps(POLL_PATH)
        page = ("<html><head><title>登录</title></head><body>login"
                "<script>setInterval(function () {"
                f"fetch({poll}, {{credentials: 'include', cache: 'no-store'}})"
                ".then(function (r) { return r.json(); })"
                ".then(function (d) { if (d.done) { location.href = d.to; } })"
                ".catch(function () {});"
                "}, 200);</script></body></html>")
        return html(page)

    def _poll(self, rec: Recorded):
        with self._lock:
            pending, self.pending = self.pending, None
            if pending:
                self.session = f"s{next(self._sessions)}x{int(time.time())}"
                self.logins_served += 1
            session = self.session
        if not pending:
            return Reply(json={"done": False})
        unb, token = pending
        with self._lock:
            self.login = (unb, f"{token}_{int(time.time() * 1000)}", session)
        return Reply(json={"done": True, "to": self.sso.base + SSO_PATH}, set_cookies=self._login_cookies(
            self.cookie_domain))

    def _login_cookies(self, domain):
        with self._lock:
            unb, token, session = self.login
        return (f"unb={unb}; Domain={domain}; Path=/", f"_m_h5_tk={token}; Domain={domain}; Path=/",
                f"cookie2={session}; Domain={domain}; Path=/", f"tracknick=buyer{unb}; Domain={domain}; Path=/")

    def _sso(self, rec: Recorded):
        cookies = self._login_cookies(self.parent_domain) if self.login else ()
        return Reply(status=302, body=b"", content_type="text/html", set_cookies=cookies,
                     headers=(("Location", self.market.web.base + IM_PATH),))
