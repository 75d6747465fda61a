"""One loopback HTTP peer that serves several fake services, told apart by
the Host header, on 127.0.0.1 with an ephemeral port, over plain HTTP or over
HTTPS with a throwaway CA.

A service is a host mounted on the peer (`mount`): it says how a request
becomes a route (by default its path) and what answers a route nobody
scripted (by default 404). Replies are keyed by (host, route), so two services
may use the same path without meeting. Each route has a queue of replies
(`script_at`, or a service's `script`) and then an optional handler
(`route_at`, or a service's `route`); a reply is a `Reply` or a
callable that receives the `Recorded` request and returns a `Reply` (or None:
the service's fallback answers). A request whose Host names no mounted host
goes to `default_host` (the tests also call a fake by its address).

Every request is recorded in arrival order (method, host, path, ordered query,
ordered headers, Cookie header, raw body, the service and route it was served
as, the reply), also those the script drops. Every public method may be
called from any thread. Standard library only (the CA is made with the
`openssl` command).
"""
from __future__ import annotations

import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Optional, Union

MISSING = object()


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
    service: Optional[str] = None    # the mounted host that served it
    route: Optional[str] = None      # its route on that service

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
        """The gateway's API name (the "api" query parameter)."""
        return self.q("api")


# ---------------------------------------------------------------- replies --

@dataclass
class Reply:
    status: int = 200
    json: object = MISSING            # the body as JSON (any value)
    body: Optional[bytes] = None      # or a raw body
    content_type: str = "application/json;charset=UTF-8"
    set_cookies: tuple = ()           # Set-Cookie header values
    headers: tuple = ()               # further (name, value) headers
    delay: float = 0.0                # real seconds before answering
    drop: Optional[str] = None        # "partial": cut off inside the body; "silent": close without a byte

    def payload(self) -> bytes:
        if self.body is not None:
            return self.body
        if self.json is MISSING:
            return b""
        return json.dumps(self.json, ensure_ascii=False).encode("utf-8")


def html(text="<html><body>busy</body></html>", status=200) -> Reply:
    return Reply(status=status, body=text.encode(), content_type="text/html; charset=utf-8")


def empty(status=200) -> Reply:
    return Reply(status=status, body=b"")


def dropped(mode="partial") -> Reply:
    return Reply(drop=mode)


def not_found(_rec: Recorded) -> Reply:
    return Reply(status=404, json={"error": "not found"})


Handler = Callable[[Recorded], Optional[Reply]]
Responder = Union[Reply, Handler]


def path_route(rec: Recorded) -> str:
    return rec.path


# ---------------------------------------------------------------- services --

class Service:
    """One mounted host: its routing rule, its fallback, and the scripting
    and records of its routes (see the module docstring)."""

    def __init__(self, peer: "HttpPeer", host: str, route_of: Callable[[Recorded], str], fallback: Handler,
                 guard: Optional[Handler] = None):
        self.peer = peer
        self.host = host
        self.route_of = route_of
        self.fallback = fallback
        # Looks at every request first: a Reply it returns is the answer (the
        # service refuses the request), and no scripted reply is used up.
        self.guard = guard

    @property
    def base(self) -> str:
        return self.peer.base(self.host)

    def script(self, route: str, *replies: Responder):
        """Queues replies for a route."""
        self.peer.script_at(self.host, route, *replies)

    def route(self, route: str, handler: Responder):
        """What answers a route once its queue is empty."""
        self.peer.route_at(self.host, route, handler)

    def requests(self, route: Optional[str] = None) -> list:
        """The requests this service served (to one route), in arrival order."""
        return self.peer.requests_to(self.host, route)


class RequestGuard:
    """A service's guard for one path (see `Service.guard`): while strict, a
    request there that `broken` finds fault with gets `refusal`; `allow()`
    lets everything pass until the peer is reset."""
    path = ""

    def __init__(self, peer: "HttpPeer"):
        self.peer = peer
        self.strict = True
        peer.on_reset(self.reset)

    def reset(self):
        self.strict = True

    def allow(self):
        self.strict = False

    def __call__(self, rec: Recorded) -> Optional["Reply"]:
        if not self.strict or rec.path != self.path:
            return None
        why = self.broken(rec)
        return self.refusal(why) if why else None

    def broken(self, rec: Recorded) -> str:
        """What breaks the service's requirements ("" when nothing does)."""
        raise NotImplementedError

    def refusal(self, why: str) -> "Reply":
        raise NotImplementedError


# ---------------------------------------------------------------- server --

class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30
    server: "_Server"

    def log_message(self, format, *args):  # quiet
        pass

    def date_time_string(self, timestamp=None):
        # The Date header on the peer's own clock, which may run apart from this machine's.
        when = time.time() if timestamp is None else timestamp
        return super().date_time_string(when + self.server.peer.clock_skew)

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
        reply = self.server.peer._answer(rec)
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
    peer: "HttpPeer"
    ssl_context: Optional[ssl.SSLContext] = None

    def handle_error(self, request, client_address):
        # A client that is killed or drops its kept-alive connection resets
        # it: that is the client's business, not a failure worth a traceback.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)

    def finish_request(self, request, client_address):
        if self.ssl_context is None:
            return super().finish_request(request, client_address)
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            self.peer._tls_failed()
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class HttpPeer:
    """The loopback HTTP peer; see the module docstring. `tls`: a `TlsFiles`
    (`make_test_ca`) for HTTPS."""

    def __init__(self, tls: Optional["TlsFiles"] = None, default_host: Optional[str] = None):
        self._lock = threading.Lock()
        self._services: dict[str, Service] = {}
        self._queues: dict[tuple, list] = {}
        self._routes: dict[tuple, Responder] = {}
        self._reset_hooks: list[Callable[[], None]] = []
        self.requests: list[Recorded] = []
        self.tls_failures = 0
        # Seconds by which the peer's clock (its Date headers) runs ahead of this machine's.
        self.clock_skew = 0.0
        self.tls = tls
        self.default_host = default_host
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.peer = self
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls.cert, tls.key)
            self._server.ssl_context = ctx
        self._thread: Optional[threading.Thread] = None

    # -- lifecycle
    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-http", daemon=True)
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
        """Forgets every script, handler and record; services reset their own
        state through `on_reset`."""
        with self._lock:
            self._queues.clear()
            self._routes.clear()
            self.requests.clear()
            self.tls_failures = 0
            self.clock_skew = 0.0
            hooks = list(self._reset_hooks)
        for hook in hooks:
            hook()

    def on_reset(self, hook: Callable[[], None]):
        with self._lock:
            self._reset_hooks.append(hook)

    # -- services
    def mount(self, host: str, route_of: Callable[[Recorded], str] = path_route,
              fallback: Handler = not_found, guard: Optional[Handler] = None) -> Service:
        """Serves `host` on this peer; mounting a host twice returns the first."""
        with self._lock:
            if host not in self._services:
                self._services[host] = Service(self, host, route_of, fallback, guard)
            return self._services[host]

    def service(self, host: str) -> Service:
        with self._lock:
            return self._services[host]

    @property
    def hosts(self) -> tuple:
        with self._lock:
            return tuple(self._services)

    # -- addresses
    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def scheme(self) -> str:
        return "https" if self.tls else "http"

    def base(self, host: str) -> str:
        return f"{self.scheme}://{host}:{self.port}"

    def resolve_entries(self) -> str:
        """The HTTP client's resolve list that pins every mounted host here."""
        return ",".join(f"{h}:{self.port}:127.0.0.1" for h in self.hosts)

    # -- scripting
    def script_at(self, host: str, route: str, *replies: Responder):
        with self._lock:
            self._queues.setdefault((host, route), []).extend(replies)

    def route_at(self, host: str, route: str, handler: Responder):
        with self._lock:
            self._routes[(host, route)] = handler

    def handler_at(self, host: str, route: str) -> Optional[Responder]:
        """What answers a route once its queue is empty (None: the fallback)."""
        with self._lock:
            return self._routes.get((host, route))

    # -- reading the record
    def requests_to(self, host: str, route: Optional[str] = None) -> list:
        with self._lock:
            return [r for r in self.requests if r.service == host and (route is None or r.route == route)]

    # -- answering
    def _tls_failed(self):
        with self._lock:
            self.tls_failures += 1

    def _answer(self, rec: Recorded) -> Reply:
        with self._lock:
            self.requests.append(rec)
            service = self._services.get(rec.host) or self._services.get(self.default_host or "")
            if service is None:
                return Reply(status=404, json={"error": f"no service for host {rec.host!r}"})
            rec.service = service.host
            rec.route = service.route_of(rec)
        # The guard runs outside the lock, as handlers do.
        refusal = service.guard(rec) if service.guard else None
        if refusal is not None:
            return refusal
        with self._lock:
            key = (service.host, rec.route)
            queue = self._queues.get(key)
            responder = queue.pop(0) if queue else self._routes.get(key)
        # Handlers run outside the lock: they may read the record or script more.
        reply = responder(rec) if callable(responder) else responder
        return reply if reply is not None else service.fallback(rec)


# ---------------------------------------------------------------- TLS --

@dataclass
class TlsFiles:
    ca: str
    cert: str
    key: str


def make_test_ca(folder: str, hosts) -> TlsFiles:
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
