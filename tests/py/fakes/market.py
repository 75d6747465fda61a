"""The marketplace's HTTP services assembled on one loopback peer: the signed
H5 gateway (`fakes.gateway`), the passport (`fakes.passport`), the picture
upload (`fakes.upload`) and the web origin (`fakes.web`), each installed on a
`fakes.http_peer.HttpPeer` and reached as `market.gateway`, `market.passport`,
`market.upload` and `market.web`.

The client reaches it under the marketplace's real host names: `client_env()`
gives the settings that point the client's addresses at the fake and pin those
names to 127.0.0.1 through the HTTP client's resolve list, so cookie domains
match exactly as they do in production. A request to the bare address goes to
the gateway.

`script`, `route` and `gateway_requests` are the gateway's (API names, or a
path of the gateway host); the other services are scripted through their own
handles (`market.passport.script(HAS_LOGIN_PATH, ...)`), so two services never
share a route. This module also names the building blocks the tests use
(`Reply`, `ret`, `success`, `html`, `dropped`, ...). Standard library only.
"""
from __future__ import annotations

from typing import Optional

try:
    from fakes import gateway, passport, upload, web
    from fakes.gateway import APP_KEY, COOKIE_DOMAIN, GATEWAY_HOST, data_of, ret, sign_of, success, token_cookie
    from fakes.http_peer import (HttpPeer, Recorded, Reply, Responder, Service, TlsFiles, dropped, empty, html,
                                 make_test_ca as _make_test_ca)
    from fakes.passport import HAS_LOGIN_PATH, PASSPORT_HOST
    from fakes.upload import UPLOAD_HOST
    from fakes.web import WEB_HOST
except ImportError:  # imported as a sibling module
    import gateway
    import passport
    import upload
    import web
    from gateway import APP_KEY, COOKIE_DOMAIN, GATEWAY_HOST, data_of, ret, sign_of, success, token_cookie
    from http_peer import (HttpPeer, Recorded, Reply, Responder, Service, TlsFiles, dropped, empty, html,
                           make_test_ca as _make_test_ca)
    from passport import HAS_LOGIN_PATH, PASSPORT_HOST
    from upload import UPLOAD_HOST
    from web import WEB_HOST

HOSTS = (GATEWAY_HOST, PASSPORT_HOST, UPLOAD_HOST, WEB_HOST)

__all__ = ["APP_KEY", "COOKIE_DOMAIN", "GATEWAY_HOST", "HAS_LOGIN_PATH", "HOSTS", "PASSPORT_HOST", "UPLOAD_HOST",
           "WEB_HOST", "FakeMarket", "HttpPeer", "Recorded", "Reply", "Responder", "Service", "TlsFiles", "data_of",
           "dropped", "empty", "html", "make_test_ca", "ret", "sign_of", "success", "token_cookie"]


def make_test_ca(folder: str, hosts=HOSTS) -> TlsFiles:
    """A throwaway CA and a server certificate for the marketplace's hosts."""
    return _make_test_ca(folder, hosts)


class FakeMarket(HttpPeer):
    """The marketplace's services on one port; see the module docstring."""

    def __init__(self, tls: Optional[TlsFiles] = None, token_authority: bool = False,
                 cookie_domain: str = COOKIE_DOMAIN, app_key: str = APP_KEY):
        super().__init__(tls=tls, default_host=GATEWAY_HOST)
        self.cookie_domain = cookie_domain
        self.gateway = gateway.install(self, token_authority=token_authority, cookie_domain=cookie_domain,
                                       app_key=app_key)
        self.passport = passport.install(self)
        self.upload = upload.install(self)
        self.web = web.install(self)

    def base(self, host: str = GATEWAY_HOST) -> str:
        return super().base(host)

    def gateway_url(self, api: str, version: str = "1.0") -> str:
        return self.gateway.url(api, version)

    def client_env(self) -> dict:
        """The client's settings that point it at this fake."""
        return {
            "STALLHAND_MTOP_BASE": self.gateway.base,
            "STALLHAND_PASSPORT_BASE": self.passport.base,
            "STALLHAND_UPLOAD_BASE": self.upload.base,
            "STALLHAND_WEB_ORIGIN": self.web.base,
            "STALLHAND_COOKIE_DOMAIN": self.cookie_domain,
            "STALLHAND_RESOLVE": self.resolve_entries(),
        }

    # -- the gateway, the service most tests script
    def script(self, api: str, *replies: Responder):
        """Queues replies for a gateway API name (or a path of the gateway host)."""
        self.gateway.script(api, *replies)

    def route(self, api: str, handler: Responder):
        """Answers a gateway API name (or path) once its queue is empty."""
        self.gateway.handle(api, handler)

    def gateway_requests(self, api: Optional[str] = None) -> list:
        return self.gateway.requests(api)
