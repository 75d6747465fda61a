"""The marketplace's signed H5 gateway as a service of the loopback HTTP peer.

`install(peer)` mounts the gateway host. A gateway request ("/h5/<api>/<v>/"
with an "api" query parameter) is routed by its API name; anything else on
the host (the unsigned chat upload, say) by its path. Any API name can be
scripted (`script`) or given a handler (`handle`); a handler receives the
`Recorded` request (`data_of` reads its data) and returns a `Reply` built
with `ret`/`success`, or None to let the gateway's default answer.

The default answer is success with `default_data`. As token authority
(`token_authority = True`) the default checks every request's "sign" against
the token it issued last and answers a stale one with FAIL_SYS_TOKEN_EXOIRED
and a Set-Cookie of the current token, the way the real gateway rotates its
token; `rotate_token()` issues a new one.
Standard library only.
"""
from __future__ import annotations

import hashlib
import itertools
import json
import threading
import time
from typing import Optional

try:
    from fakes.http_peer import MISSING, HttpPeer, Recorded, Reply, Responder, not_found
except ImportError:  # imported as a sibling module
    from http_peer import MISSING, HttpPeer, Recorded, Reply, Responder, not_found

GATEWAY_HOST = "h5api.m.goofish.com"
APP_KEY = "51726093"
COOKIE_DOMAIN = ".goofish.com"


def ret(*codes, data=MISSING, api="", status=200, set_cookies=(), delay=0.0, extra=None) -> Reply:
    """A gateway answer: {"api": ..., "data": ..., "ret": [codes...], "v": "1.0"}."""
    doc = {"api": api, "v": "1.0", "ret": list(codes)}
    if data is not MISSING:
        doc["data"] = data
    if extra:
        doc.update(extra)
    return Reply(status=status, json=doc, set_cookies=tuple(set_cookies), delay=delay)


def success(data=MISSING, **kw) -> Reply:
    return ret("SUCCESS::调用成功", data=data, **kw)


def token_cookie(token: str, domain: str = COOKIE_DOMAIN, stamp: Optional[int] = None) -> str:
    stamp = stamp if stamp is not None else int(time.time() * 1000)
    return f"_m_h5_tk={token}_{stamp}; Domain={domain}; Path=/; Max-Age=86400"


def sign_of(token: str, t: str, data: str, app_key: str = APP_KEY) -> str:
    return hashlib.md5(f"{token}&{t}&{app_key}&{data}".encode()).hexdigest()


def data_of(rec: Recorded):
    """The request data text of a gateway request, decoded."""
    return json.loads(rec.field("data"))


def gateway_route(rec: Recorded) -> str:
    if rec.path.startswith("/h5/") and rec.api:
        return rec.api
    return rec.path


class Gateway:
    """The gateway service on a peer; see the module docstring."""

    def __init__(self, peer: HttpPeer, host: str = GATEWAY_HOST, token_authority: bool = False,
                 cookie_domain: str = COOKIE_DOMAIN, app_key: str = APP_KEY):
        self.peer = peer
        self.host = host
        self.cookie_domain = cookie_domain
        self.app_key = app_key
        self._lock = threading.Lock()
        self._token_counter = itertools.count(1)
        self.token_authority = token_authority
        self.token = ""            # the token the authority accepts
        self.issued_tokens: list[str] = []
        self.default_data: object = {}
        self.service = peer.mount(host, route_of=gateway_route, fallback=self._fallback)
        peer.on_reset(self.reset)

    def reset(self):
        with self._lock:
            self.token_authority = False
            self.token = ""
            self.issued_tokens.clear()
            self.default_data = {}

    # -- addresses
    @property
    def base(self) -> str:
        return self.service.base

    def url(self, api: str, version: str = "1.0") -> str:
        return f"{self.base}/h5/{api}/{version}/"

    # -- scripting
    def script(self, api: str, *replies: Responder):
        """Queues replies for an API name (or a path of the host)."""
        self.service.script(api, *replies)

    def handle(self, api: str, handler: Responder):
        """Answers an API name (or a path) once its queue is empty."""
        self.service.route(api, handler)

    def rotate_token(self) -> str:
        with self._lock:
            return self._rotate_locked()

    def _rotate_locked(self) -> str:
        self.token = f"tok{next(self._token_counter):04d}"
        self.issued_tokens.append(self.token)
        return self.token

    # -- reading the record
    def requests(self, api: Optional[str] = None) -> list:
        """The gateway calls ("/h5/" paths, the chat upload among them), of one API name."""
        return [r for r in self.service.requests() if r.path.startswith("/h5/") and (api is None or r.api == api)]

    # -- answering
    def _fallback(self, rec: Recorded) -> Reply:
        return self.default(rec) if rec.path.startswith("/h5/") else not_found(rec)

    def default(self, rec: Recorded) -> Reply:
        """The gateway's own answer: success, or the token authority's check."""
        with self._lock:
            if not self.token_authority:
                return success(self.default_data, api=rec.api or "")
            if not self.token:
                self._rotate_locked()
            data = rec.field("data", "")
            if rec.q("sign") != sign_of(self.token, rec.q("t", ""), data, self.app_key):
                return ret("FAIL_SYS_TOKEN_EXOIRED::令牌过期", api=rec.api or "",
                           set_cookies=[token_cookie(self.token, self.cookie_domain)])
            return success(self.default_data, api=rec.api or "")


def install(peer: HttpPeer, **options) -> Gateway:
    """Mounts the gateway on `peer`; `options` as `Gateway` takes them."""
    return Gateway(peer, **options)
