"""The passport service (the login check "hasLogin") as a service of the
loopback HTTP peer. `install(peer)` mounts its host, routed by path; nothing
answers until a test scripts the path (404 meanwhile), as the login check's
answers are the test's subject.

The login check is checked first, scripted or not (`PassportChecks`): POST,
its query ("appName", "fromSite"), the form body's 18 fields in their order
with their fixed values, the form content type and the session's origin,
referer and user agent. A request that breaks one is answered 400 with
"content.success" false, naming what broke; `checks.allow()` lets it pass
until the peer is reset. Standard library only.
"""
from __future__ import annotations

try:
    from fakes.http_peer import HttpPeer, Recorded, Reply, RequestGuard, Service
    from fakes.web import BROWSER_UA, WEB_HOST
except ImportError:  # imported as a sibling module
    from http_peer import HttpPeer, Recorded, Reply, RequestGuard, Service
    from web import BROWSER_UA, WEB_HOST

PASSPORT_HOST = "passport.goofish.com"
HAS_LOGIN_PATH = "/newlogin/hasLogin.do"
# The form's fields in their order; None: a cookie's value or the referer, any text.
HAS_LOGIN_FORM = (("hid", None), ("ltl", "true"), ("appName", "xianyu"), ("appEntrance", "web"),
                  ("_csrf_token", None), ("umidToken", ""), ("hsiz", None), ("bizParams", "taobaoBizLoginFrom=web"),
                  ("mainPage", "false"), ("isMobile", "false"), ("lang", "zh_CN"), ("returnUrl", ""),
                  ("fromSite", "77"), ("isIframe", "true"), ("documentReferer", None), ("defaultView", "hasLogin"),
                  ("umidTag", "SERVER"), ("deviceId", None))


class PassportChecks(RequestGuard):
    """The guard of the passport host; see the module docstring."""
    path = HAS_LOGIN_PATH

    def refusal(self, why: str) -> Reply:
        return Reply(status=400, json={"content": {"success": False}, "error": why})

    def broken(self, rec: Recorded) -> str:
        if rec.method != "POST":
            return rec.method
        if rec.query != [("appName", "xianyu"), ("fromSite", "77")]:
            return f"query {rec.query}"
        ctype = (rec.header("content-type") or "").split(";")[0].strip().lower()
        if ctype != "application/x-www-form-urlencoded":
            return f"content-type {ctype!r}"
        form = rec.form
        if [k for k, _ in form] != [k for k, _ in HAS_LOGIN_FORM]:
            return f"fields {[k for k, _ in form]}"
        origin = self.peer.base(WEB_HOST)
        for (k, v), (_, fixed) in zip(form, HAS_LOGIN_FORM):
            if fixed is not None and v != fixed:
                return f"{k}={v!r}"
        if dict(form)["documentReferer"] != origin + "/":
            return "documentReferer"
        cookies = dict(rec.cookies)
        for field, cookie in (("hid", "unb"), ("_csrf_token", "XSRF-TOKEN"), ("hsiz", "cookie2"), ("deviceId", "cna")):
            if dict(form)[field] != cookies.get(cookie, ""):
                return f"{field} is not the cookie {cookie}"
        for name, value in (("origin", origin), ("referer", origin + "/"), ("user-agent", BROWSER_UA)):
            if rec.header(name) != value:
                return f"{name}={rec.header(name)!r}"
        return ""


def install(peer: HttpPeer, host: str = PASSPORT_HOST) -> Service:
    service = peer.mount(host, guard=PassportChecks(peer))
    return service
