"""The passport's QR-code login as routes of the fake passport service:
the login page with a multi-line `window.viewData`, QR generation and the
status poll. `install(peer)` mounts (or finds) the passport host on the peer,
a `FakeMarket` or a bare `HttpPeer`, and returns a `QrLogin` handle; nothing
answers until a test scripts it, except that an unscripted poll answers
"NEW". Standard library only.

    qr = qr_login.install(market)
    qr.page(qr_login.login_page())
    qr.generate(qr_login.generated())
    qr.polls(qr_login.status("NEW"), qr_login.status("SCANED"), qr_login.confirmed("2200123"))
"""
from __future__ import annotations

import json

try:
    from fakes.http_peer import MISSING, HttpPeer, Reply, Service, html
    from fakes.passport import PASSPORT_HOST
except ImportError:  # imported as a sibling module
    from http_peer import MISSING, HttpPeer, Reply, Service, html
    from passport import PASSPORT_HOST

LOGIN_PAGE_PATH = "/mini_login.htm"
GENERATE_PATH = "/newlogin/qrcode/generate.do"
QUERY_PATH = "/newlogin/qrcode/query.do"
CODE_CONTENT = "https://passport.goofish.com/qrcodeCheck.htm?lgToken=fake-token-0001&tbScanOpenType=Notification"

# The page's own form, in page order; it carries its own umidTag, which the
# client must replace in place, and values that are not text.
PAGE_FORM = {
    "appName": "xianyu",
    "appEntrance": "web",
    "umidTag": "PAGE_OWN",
    "isMobile": False,
    "hsiz": 12,
    "returnUrl": None,
    "extra": {"a": 1, "b": [1, 2]},
    "lang": "zh_cn",
}


def login_page(form=PAGE_FORM, view=None, status=200) -> Reply:
    """The login page: `window.viewData` spread over several lines, followed
    by another assignment that also ends in "};" (the capture must stop
    before it)."""
    doc = dict(view) if view is not None else {"title": "登录", "loginFormData": form}
    text = ("<html><head><script>\n"
            "window.viewData = " + json.dumps(doc, ensure_ascii=False, indent=2) + ";\n"
            "window.other = {\"x\": 1};\n"
            "</script></head><body>login</body></html>")
    return html(text, status=status)


def generated(t="T-1700000000", ck="CK-fake", code=CODE_CONTENT) -> Reply:
    data = {"t": t, "ck": ck}
    if code is not None:
        data["codeContent"] = code
    return Reply(json={"content": {"success": True, "data": data}, "hasError": False})


def refused(ret) -> Reply:
    return Reply(json={"content": {"success": False}, "ret": ret, "hasError": True})


def status(word, **extra) -> Reply:
    data = {"qrCodeStatus": word}
    data.update(extra)
    return Reply(json={"content": {"data": data, "status": 0}, "hasError": False})


def login_cookies(unb: str, cookie_domain: str = ".goofish.com") -> tuple:
    """unb, cookie2 and sgcookie on the cookie domain and, host-only, on the
    passport host (with other values, so a serialiser that picks the wrong
    one shows)."""
    out = []
    for name, value in (("unb", unb), ("cookie2", "c2-" + unb), ("sgcookie", "sg-" + unb)):
        out.append(f"{name}={value}; Domain={cookie_domain}; Path=/")
    for name, value in (("unb", unb + "-host"), ("cookie2", "c2-host"), ("sgcookie", "sg-host")):
        out.append(f"{name}={value}; Path=/")
    return tuple(out)


def confirmed(unb="2200123", iframe_redirect=MISSING, set_unb=True) -> Reply:
    extra = {} if iframe_redirect is MISSING else {"iframeRedirect": iframe_redirect}
    reply = status("CONFIRMED", **extra)
    if set_unb:
        reply.set_cookies = login_cookies(unb)
    else:
        reply.set_cookies = ("cookie2=c2-only; Domain=.goofish.com; Path=/",)
    return reply


def not_json() -> Reply:
    return html("<html><body>系统繁忙</body></html>")


def slow(reply: Reply, delay: float) -> Reply:
    reply.delay = delay
    return reply


class QrLogin:
    """The QR login's routes on one passport service."""

    def __init__(self, service: Service):
        self.service = service
        self._answer_new()

    def _answer_new(self):
        self.service.route(QUERY_PATH, lambda rec: status("NEW"))

    def page(self, *replies):
        self.service.script(LOGIN_PAGE_PATH, *replies)

    def generate(self, *replies):
        self.service.script(GENERATE_PATH, *replies)

    def polls(self, *replies):
        self.service.script(QUERY_PATH, *replies)

    def requests(self, path=None) -> list:
        return self.service.requests(path)


def install(peer: HttpPeer, host: str = PASSPORT_HOST) -> QrLogin:
    """The QR login on the peer's passport host (mounted when missing). One
    handle per peer: installing again returns it."""
    existing = getattr(peer, "_qr_login", None)
    if existing is not None and existing.service.host == host:
        return existing
    qr = QrLogin(peer.mount(host))
    peer.on_reset(qr._answer_new)
    peer._qr_login = qr
    return qr
