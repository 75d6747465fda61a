"""A loopback fake of the marketplace's HTTP services: the signed H5 gateway
and the passport service (later: the upload service), on 127.0.0.1 with an
ephemeral port, over plain HTTP or over HTTPS with a throwaway CA.

The client reaches it under the marketplace's real host names: `client_env()`
gives the settings that point the client's addresses at the fake and pin those
names to 127.0.0.1 through the HTTP client's resolve list, so cookie domains
match exactly as they do in production.

Scripting: every request is routed by a key - the gateway's API name (the
"api" query parameter of an /h5/ path) or, for other services, the path. Each
key has a queue of replies; a reply is a `Reply` or a callable that receives
the `Recorded` request and returns a `Reply`. When a key's queue is empty the
fallback answers: the gateway's default (success, or the token authority
below), 404 for unknown paths, or a handler set with `route()`.

Token authority (`token_authority=True`): the gateway checks every request's
"sign" against the token it issued last, and answers a stale one with
FAIL_SYS_TOKEN_EXOIRED and a Set-Cookie of the current token, the way the real
gateway rotates its token. `rotate_token()` issues a new one.

Every request is recorded in arrival order (method, host, path, ordered query,
ordered headers, Cookie header, raw body), also those the script drops.
Standard library only (the CA is made with the `openssl` command).
"""
from __future__ import annotations

import hashlib
import http.server
import itertools
import json
import os
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

APP_KEY = "51726093"
COOKIE_DOMAIN = ".goofish.com"
GATEWAY_HOST = "h5api.m.goofish.com"
PASSPORT_HOST = "passport.goofish.com"
UPLOAD_HOST = "stream-upload.goofish.com"
WEB_HOST = "www.goofish.com"
HOSTS = (GATEWAY_HOST, PASSPORT_HOST, UPLOAD_HOST, WEB_HOST)
HAS_LOGIN_PATH = "/newlogin/hasLogin.do"

_MISSING = object()


# ---------------------------------------------------------------- records --

@dataclass
class Recorded:
    method: str
    host: str              # Host header without the port
    path: str              # without the query
    raw_query: str
    query: list            # [(name, value)] in order
    headers: list          # [(name, value)] in order, as sent
    body: bytes
    time: float            # time.monotonic() when the request was read
    reply: Optional["Reply"] = None  # what the fake answered

    def header(self, name: str, default=None):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return default

    def q(self, name: str, default=None):
        for k, v in self.query:
            if k == name:
                return v
        return default

    @property
    def cookie(self) -> Optional[str]:
        return self.header("cookie")

    @property
    def cookies(self) -> list:
        """The Cookie header as [(name, value)] in order (repeats kept)."""
        out = []
        for part in (self.cookie or "").split(";"):
            part = part.strip()
            if "=" in part:
                k, v = part.split("=", 1)
                out.append((k, v))
        return out

    @property
    def form(self) -> list:
        return urllib.parse.parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True)

    def field(self, name: str, default=None):
        for k, v in self.form:
            if k == name:
                return v
        return default

    @property
    def api(self) -> Optional[str]:
        return self.q("api")

    @property
    def key(self) -> str:
        if self.path.startswith("/h5/") and self.api:
            return self.api
        return self.path


# ---------------------------------------------------------------- replies --

@dataclass
class Reply:
    status: int = 200
    json: object = _MISSING           # the body as JSON (any value)
    body: Optional[bytes] = None      # or a raw body
    content_type: str = "application/json;charset=UTF-8"
    set_cookies: tuple = ()           # Set-Cookie header values
    headers: tuple = ()               # further (name, value) headers
    delay: float = 0.0                # real seconds before answering
    drop: Optional[str] = None        # "partial": cut off inside the body; "silent": close without a byte

    def payload(self) -> bytes:
        if self.body is not None:
            return self.body
        if self.json is _MISSING:
            return b""
        return json.dumps(self.json, ensure_ascii=False).encode("utf-8")


def ret(*codes, data=_MISSING, api="", status=200, set_cookies=(), delay=0.0, extra=None) -> Reply:
    """A gateway answer: {"api": ..., "data": ..., "ret": [codes...], "v": "1.0"}."""
    doc = {"api": api, "v": "1.0", "ret": list(codes)}
    if data is not _MISSING:
        doc["data"] = data
    if extra:
        doc.update(extra)
    return Reply(status=status, json=doc, set_cookies=tuple(set_cookies), delay=delay)


def success(data=_MISSING, **kw) -> Reply:
    return ret("SUCCESS::调用成功", data=data, **kw)


def html(text="<html><body>busy</body></html>", status=200) -> Reply:
    return Reply(status=status, body=text.encode(), content_type="text/html; charset=utf-8")


def empty(status=200) -> Reply:
    return Reply(status=status, body=b"")


def dropped(mode="partial") -> Reply:
    return Reply(drop=mode)


def token_cookie(token: str, domain: str = COOKIE_DOMAIN, stamp: Optional[int] = None) -> str:
    stamp = stamp if stamp is not None else int(time.time() * 1000)
    return f"_m_h5_tk={token}_{stamp}; Domain={domain}; Path=/; Max-Age=86400"


def sign_of(token: str, t: str, data: str, app_key: str = APP_KEY) -> str:
    return hashlib.md5(f"{token}&{t}&{app_key}&{data}".encode()).hexdigest()


Responder = Union[Reply, Callable[[Recorded], Reply]]


# ---------------------------------------------------------------- server --

class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30
    server: "_Server"

    def log_message(self, format, *args):  # quiet
        pass

    def _read_body(self) -> bytes:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        body = self._read_body()
        path, _, raw_query = self.path.partition("?")
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0]
        rec = Recorded(
            method=self.command, host=host, path=path, raw_query=raw_query,
            query=urllib.parse.parse_qsl(raw_query, keep_blank_values=True),
            headers=list(self.headers.items()), body=body, time=time.monotonic())
        fake = self.server.fake
        reply = fake._answer(rec)
        rec.reply = reply
        if reply.delay:
            time.sleep(reply.delay)
        if reply.drop == "silent":
            self._cut()
            return
        payload = reply.payload()
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            for c in reply.set_cookies:
                self.send_header("Set-Cookie", c)
            for k, v in reply.headers:
                self.send_header(k, v)
            if reply.drop == "partial":
                self.send_header("Content-Length", str(len(payload) + 100))
                self.end_headers()
                self.wfile.write(payload[: max(1, len(payload) // 2)])
                self.wfile.flush()
                self._cut()
                return
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def _cut(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    fake: "FakeMarket"
    ssl_context: Optional[ssl.SSLContext] = None

    def finish_request(self, request, client_address):
        if self.ssl_context is None:
            return super().finish_request(request, client_address)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            with self.fake._lock:
                self.fake.tls_failures += 1
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class FakeMarket:
    """The fake services on one port; see the module docstring."""

    def __init__(self, tls: Optional["TlsFiles"] = None, token_authority: bool = False,
                 cookie_domain: str = COOKIE_DOMAIN, app_key: str = APP_KEY):
        self._lock = threading.Lock()
        self._queues: dict[str, list] = {}
        self._routes: dict[str, Callable[[Recorded], Reply]] = {}
        self.requests: list[Recorded] = []
        self.tls_failures = 0
        self.tls = tls
        self.cookie_domain = cookie_domain
        self.app_key = app_key
        self.token_authority = token_authority
        self._token_counter = itertools.count(1)
        self.token = ""            # the token the authority accepts
        self.issued_tokens: list[str] = []
        self.default_data: object = {}
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.fake = self
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls.cert, tls.key)
            self._server.ssl_context = ctx
        self._thread: Optional[threading.Thread] = None

    # -- lifecycle
    def start(self) -> "FakeMarket":
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-market", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset(self):
        with self._lock:
            self._queues.clear()
            self._routes.clear()
            self.requests.clear()
            self.tls_failures = 0
            self.token_authority = False
            self.token = ""
            self.issued_tokens.clear()
            self.default_data = {}

    # -- addresses
    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def scheme(self) -> str:
        return "https" if self.tls else "http"

    def base(self, host: str = GATEWAY_HOST) -> str:
        return f"{self.scheme}://{host}:{self.port}"

    def gateway_url(self, api: str, version: str = "1.0") -> str:
        return f"{self.base(GATEWAY_HOST)}/h5/{api}/{version}/"

    def client_env(self) -> dict:
        """The client's settings that point it at this fake."""
        return {
            "STALLHAND_MTOP_BASE": self.base(GATEWAY_HOST),
            "STALLHAND_PASSPORT_BASE": self.base(PASSPORT_HOST),
            "STALLHAND_UPLOAD_BASE": self.base(UPLOAD_HOST),
            "STALLHAND_WEB_ORIGIN": self.base(WEB_HOST),
            "STALLHAND_COOKIE_DOMAIN": self.cookie_domain,
            "STALLHAND_RESOLVE": ",".join(f"{h}:{self.port}:127.0.0.1" for h in HOSTS),
        }

    # -- scripting
    def script(self, key: str, *replies: Responder):
        """Queues replies for an API name (gateway) or a path (other services)."""
        with self._lock:
            self._queues.setdefault(key, []).extend(replies)

    def route(self, key: str, handler: Callable[[Recorded], Reply]):
        """The fallback for a key once its queue is empty."""
        with self._lock:
            self._routes[key] = handler

    def rotate_token(self) -> str:
        with self._lock:
            return self._rotate_locked()

    def _rotate_locked(self) -> str:
        self.token = f"tok{next(self._token_counter):04d}"
        self.issued_tokens.append(self.token)
        return self.token

    # -- reading the record
    def gateway_requests(self, api: Optional[str] = None) -> list:
        with self._lock:
            return [r for r in self.requests if r.path.startswith("/h5/") and (api is None or r.api == api)]

    def requests_to(self, key: str) -> list:
        with self._lock:
            return [r for r in self.requests if r.key == key]

    # -- answering
    def _answer(self, rec: Recorded) -> Reply:
        with self._lock:
            self.requests.append(rec)
            queue = self._queues.get(rec.key)
            responder = queue.pop(0) if queue else None
            if responder is None:
                responder = self._routes.get(rec.key)
            if responder is None:
                if rec.path.startswith("/h5/"):
                    responder = self._gateway_default
                else:
                    responder = Reply(status=404, json={"error": "not found"})
        return responder(rec) if callable(responder) else responder

    def _gateway_default(self, rec: Recorded) -> Reply:
        # Called outside the lock (see _answer); takes it for the token state.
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


# ---------------------------------------------------------------- TLS --

@dataclass
class TlsFiles:
    ca: str
    cert: str
    key: str


def make_test_ca(folder: str, hosts=HOSTS) -> TlsFiles:
    """A throwaway CA and a server certificate for `hosts`, made with openssl."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Stallhand Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={hosts[0]}")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return TlsFiles(ca=os.path.join(folder, "ca.pem"), cert=os.path.join(folder, "server.pem"),
                    key=os.path.join(folder, "server.key"))
