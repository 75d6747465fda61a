"""The marketplace's signed H5 gateway as a service of the loopback HTTP peer.

`install(peer)` mounts the gateway host. A gateway request ("/h5/<api>/<v>/"
with an "api" query parameter) is routed by its API name; anything else on
the host (the unsigned chat upload, say) by its path. Any API name can be
scripted (`script`) or given a handler (`handle`); a handler receives the
`Recorded` request (`data_of` reads its data) and returns a `Reply` built
with `ret`/`success`, or None to let the gateway's default answer.

Every signed call ("/h5/" with an "api") is checked first, scripted or not,
for what the real gateway requires (`STRICT_CHECKS`): "frame" (the frame's
keys in their order and its fixed values; the path's version is the frame's
"v"; the default page tag "spm_cnt" followed by the "spm_pre"/"log_id" pair
with their fixed values, and a page tag of the caller's own without it; for
the APIs the client calls, `CLIENT_APIS`, the version and page tag each
sends), "sign" (the signature over the token of the request's own `_m_h5_tk`
cookie, its "t", the app key and its data, from the form body or else the
query), "form" (POST, a form-encoded body whose only field is "data"; the
data rides in the query only for the APIs of `QUERY_DATA_APIS`) and
"headers" (the session's twelve default headers with their values,
`fakes.web.session_headers`). A request that breaks one is refused with
FAIL_SYS_ILLEGAL_ACCESS, naming what broke; a test that needs leniency names
it (`allow("sign")`) until `reset()`.

The default answer is success with `default_data`. As token authority
(`token_authority = True`) the default also wants the request's cookie token
to be the one it issued last and answers another with FAIL_SYS_TOKEN_EXOIRED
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
    from fakes.web import WEB_HOST, session_headers
except ImportError:  # imported as a sibling module
    from http_peer import MISSING, HttpPeer, Recorded, Reply, Responder, not_found
    from web import WEB_HOST, session_headers

GATEWAY_HOST = "h5api.m.goofish.com"
APP_KEY = "51726093"
COOKIE_DOMAIN = ".goofish.com"
STRICT_CHECKS = ("frame", "sign", "form", "headers")
# The frame's first keys in their order, with the fixed values (None: any value).
FRAME_KEYS = (("jsv", "2.7.2"), ("appKey", None), ("t", None), ("sign", None), ("v", None),
              ("type", "originaljson"), ("accountSite", "xianyu"), ("dataType", "json"), ("timeout", "20000"),
              ("api", None), ("sessionOption", "AutoLoginOnly"), ("spm_cnt", None))
# The page tag of a call that gives none, and the pair that then follows it.
DEFAULT_SPM_CNT = "a21ybx.im.0.0"
SPM_PAIR = (("spm_pre", "a21ybx.item.want.1.14ad3da6ALVq3n"), ("log_id", "14ad3da6ALVq3n"))
# What the client's gateway operations send, by API name: the version (in the
# path and as "v") and the page tag it gives (None: none of its own, so the
# default tag with the pair).
SPM_ORDER, SPM_IM, SPM_PUBLISH, SPM_ITEM = ("a21ybx.order-detail.0.0", "a21ybx.im.0.0", "a21ybx.publish.0.0",
                                            "a21ybx.item.0.0")
CLIENT_APIS = {
    "mtop.taobao.idlemessage.pc.login.token": ("1.0", None),
    "mtop.taobao.idle.pc.detail": ("1.0", None),
    "mtop.taobao.idle.trade.merchant.sold.get": ("1.0", SPM_ORDER),
    "mtop.idle.web.trade.order.detail": ("1.0", SPM_ORDER),
    "mtop.taobao.idle.logistic.consign.dummy": ("1.0", SPM_IM),
    "mtop.taobao.idle.trade.rate": ("1.0", None),
    "mtop.taobao.idle.item.polish": ("1.0", None),
    "mtop.taobao.idle.kgraph.property.recommend": ("2.0", SPM_PUBLISH),
    "mtop.taobao.idle.local.poi.get": ("1.0", SPM_PUBLISH),
    "mtop.idle.pc.idleitem.publish": ("1.0", SPM_PUBLISH),
    "mtop.taobao.idle.item.edit": ("1.0", None),
    "com.taobao.idle.item.delete": ("1.1", SPM_ITEM),
    "mtop.idle.web.xyh.item.list": ("1.0", SPM_ITEM),
    "mtop.taobao.idlemessage.pc.session.sync": ("3.0", SPM_IM),
}
# The one call whose data rides in the query (the QR login's warm-up).
QUERY_DATA_APIS = frozenset({"mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get"})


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
    return json.loads(request_data(rec))


def request_data(rec: Recorded) -> Optional[str]:
    """The data text of a gateway request: the form body's, else the query's."""
    data = rec.field("data")
    return data if data is not None else rec.q("data")


def cookie_token(rec: Recorded) -> str:
    """The token part of the request's `_m_h5_tk` cookie ("" without one)."""
    value = dict(rec.cookies).get("_m_h5_tk", "")
    return value.split("_", 1)[0]


def illegal(rec: Recorded, why: str) -> Reply:
    """The gateway's refusal of a request it does not take."""
    return ret(f"FAIL_SYS_ILLEGAL_ACCESS::非法请求（{why}）", api=rec.api or "")


def client_frame(api: str, data: str, token: str, t: Optional[str] = None, app_key: str = APP_KEY,
                 version: str = "1.0", spm_cnt: str = "") -> list:
    """The query of a call framed and signed as the client does it (an empty
    `spm_cnt`: the default tag and its pair)."""
    t = t or str(int(time.time() * 1000))
    return [("jsv", "2.7.2"), ("appKey", app_key), ("t", t), ("sign", sign_of(token, t, data, app_key)),
            ("v", version), ("type", "originaljson"), ("accountSite", "xianyu"), ("dataType", "json"),
            ("timeout", "20000"), ("api", api), ("sessionOption", "AutoLoginOnly"),
            ("spm_cnt", spm_cnt or DEFAULT_SPM_CNT)] + ([] if spm_cnt else list(SPM_PAIR))


def client_headers(peer: HttpPeer, token: str) -> dict:
    """The headers the client's session sends to the gateway, with a token cookie."""
    return {**dict(session_headers(peer.base(WEB_HOST))), "content-type": "application/x-www-form-urlencoded",
            "cookie": f"unb=1; _m_h5_tk={token}_1700000000000"}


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
        self.lenient: set = set()    # checks of STRICT_CHECKS let pass (allow)
        self.service = peer.mount(host, route_of=gateway_route, fallback=self._fallback, guard=self.check)
        peer.on_reset(self.reset)

    def reset(self):
        with self._lock:
            self.token_authority = False
            self.token = ""
            self.issued_tokens.clear()
            self.default_data = {}
            self.lenient = set()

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

    # -- strictness
    def allow(self, *checks: str) -> None:
        """Lets requests that break the named checks pass, until reset()."""
        unknown = set(checks) - set(STRICT_CHECKS)
        if unknown:
            raise ValueError(f"no such check: {sorted(unknown)}")
        with self._lock:
            self.lenient.update(checks)

    def check(self, rec: Recorded) -> Optional[Reply]:
        """The refusal of a signed call that breaks a check, or None."""
        if not (rec.path.startswith("/h5/") and rec.api):
            return None
        with self._lock:
            wanted = [c for c in STRICT_CHECKS if c not in self.lenient]
        for name in wanted:
            why = getattr(self, f"_broken_{name}")(rec)
            if why:
                return illegal(rec, f"{name}: {why}")
        return None

    def _broken_frame(self, rec: Recorded) -> str:
        keys = [k for k, _ in rec.query]
        want = [k for k, _ in FRAME_KEYS]
        if keys[:len(want)] != want:
            return f"keys {keys[:len(want)]}"
        query = dict(rec.query)
        for k, fixed in FRAME_KEYS:
            if fixed is not None and query[k] != fixed:
                return f"{k}={query[k]!r}"
        if query["appKey"] != self.app_key:
            return f"appKey={query['appKey']!r}"
        if not query["t"].isdigit() or not query["v"]:
            return "t or v"
        if rec.path.strip("/").split("/")[1:] != [rec.api, query["v"]]:
            return f"path {rec.path} for api {rec.api} v {query['v']}"
        return self._broken_tags(rec, keys, query)

    @staticmethod
    def _broken_tags(rec: Recorded, keys: list, query: dict) -> str:
        """The version and page tags of the frame, against what the client's
        operation of this API sends where it is one of them."""
        version, tag = CLIENT_APIS.get(rec.api, (None, MISSING))
        if version is not None and query["v"] != version:
            return f"v={query['v']!r} for {rec.api}"
        if tag is not MISSING and query["spm_cnt"] != (tag or DEFAULT_SPM_CNT):
            return f"spm_cnt={query['spm_cnt']!r} for {rec.api}"
        n = len(FRAME_KEYS)
        paired = keys[n:n + 2] == [k for k, _ in SPM_PAIR]
        if tag is None or (tag is MISSING and paired):
            # the default tag: the pair right behind it, with its values
            if query["spm_cnt"] != DEFAULT_SPM_CNT or not paired:
                return f"spm_cnt={query['spm_cnt']!r} with {keys[n:n + 2]}"
            for k, fixed in SPM_PAIR:
                if query[k] != fixed:
                    return f"{k}={query[k]!r}"
        elif any(k in keys for k, _ in SPM_PAIR):
            return f"spm_cnt={query['spm_cnt']!r} of its own with {[k for k, _ in SPM_PAIR if k in keys]}"
        return ""

    def _broken_sign(self, rec: Recorded) -> str:
        data = request_data(rec)
        if data is None:
            return "no data"
        if rec.q("sign") != sign_of(cookie_token(rec), rec.q("t", ""), data, self.app_key):
            return "sign"
        return ""

    def _broken_form(self, rec: Recorded) -> str:
        if rec.method != "POST":
            return rec.method
        if rec.q("data") is not None and not rec.body and rec.api in QUERY_DATA_APIS:
            return ""       # the data rides in the query
        ctype = (rec.header("content-type") or "").split(";")[0].strip().lower()
        if ctype != "application/x-www-form-urlencoded":
            return f"content-type {ctype!r}"
        if [k for k, _ in rec.form] != ["data"]:
            return f"fields {[k for k, _ in rec.form]}"
        return ""

    def _broken_headers(self, rec: Recorded) -> str:
        for name, value in session_headers(self.peer.base(WEB_HOST)):
            if rec.header(name) != value:
                return f"{name}={rec.header(name)!r}"
        return ""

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
            # The token the request was signed with is its own cookie's.
            if cookie_token(rec) != self.token:
                return ret("FAIL_SYS_TOKEN_EXOIRED::令牌过期", api=rec.api or "",
                           set_cookies=[token_cookie(self.token, self.cookie_domain)])
            return success(self.default_data, api=rec.api or "")


def install(peer: HttpPeer, **options) -> Gateway:
    """Mounts the gateway on `peer`; `options` as `Gateway` takes them."""
    return Gateway(peer, **options)
