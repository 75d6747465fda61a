"""The seller's own delivery web service, as a loopback fake.

A plain HTTP server on 127.0.0.1 (ephemeral port) that answers every request
with the reply in force: status, body, content type, extra headers, a delay
before answering, or a drop (the connection closes without a reply). Replies
can be queued (`script`) - each request takes the next one, the last one
stays - or set once for all (`answer`). Every request is recorded in arrival
order: method, path with query, headers and raw body.
Standard library only.
"""
from __future__ import annotations

import http.server
import json
import socket
import threading
import time
from dataclasses import dataclass, field
from typing import Optional


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = "text/plain; charset=utf-8"
    headers: list = field(default_factory=list)  # (name, value) pairs
    delay: float = 0.0
    drop: bool = False


def text(body: str, status: int = 200, charset: str = "utf-8", **kw) -> Reply:
    return Reply(status=status, body=body.encode(charset), content_type=f"text/plain; charset={charset}", **kw)


def json_reply(value, status: int = 200, **kw) -> Reply:
    return Reply(status=status, body=json.dumps(value, ensure_ascii=False).encode("utf-8"),
                 content_type="application/json", **kw)


def dropped(**kw) -> Reply:
    return Reply(drop=True, **kw)


@dataclass
class Recorded:
    method: str
    path: str  # with its query
    headers: list  # (name, value) pairs, in order
    body: bytes
    at: float = 0.0

    def header(self, name: str, default=None):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return default

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        svc: DeliveryService = self.server.service
        rec = Recorded(self.command, self.path, list(self.headers.items()), body, time.monotonic())
        reply = svc._record(rec)
        if reply.delay > 0:
            svc._stop.wait(reply.delay)
        if reply.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.send_response(reply.status)
        if reply.content_type is not None:
            self.send_header("Content-Type", reply.content_type)
        for name, value in reply.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(reply.body)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _handle


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class DeliveryService:
    """with DeliveryService() as svc: svc.answer(json_reply({"card": "K"})); svc.url("/get?token=t")"""

    def __init__(self):
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._queue: list = []
        self._default = Reply()
        self._requests: list = []
        self._server: Optional[_Server] = None
        self._thread: Optional[threading.Thread] = None

    def start(self) -> "DeliveryService":
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.service = self
        self._thread = threading.Thread(target=self._server.serve_forever, name="fake-delivery", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()  # delayed replies end now
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    def url(self, path: str = "/deliver") -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def answer(self, reply: Reply):
        """Every request from now on gets this reply (the queue is emptied)."""
        with self._lock:
            self._queue = []
            self._default = reply

    def script(self, *replies: Reply):
        """The next requests take these in order; the last stays in force."""
        with self._lock:
            self._queue = list(replies[:-1])
            if replies:
                self._default = replies[-1]

    def requests(self) -> list:
        with self._lock:
            return list(self._requests)

    def reset(self):
        with self._lock:
            self._requests = []
            self._queue = []
            self._default = Reply()

    def _record(self, rec: Recorded) -> Reply:
        with self._lock:
            self._requests.append(rec)
            return self._queue.pop(0) if self._queue else self._default


if __name__ == "__main__":  # a service to point a rule at by hand
    import sys
    svc = DeliveryService().start()
    svc.answer(json_reply({"content": sys.argv[1] if len(sys.argv) > 1 else "DEMO-KEY-0001"}))
    print(svc.url(), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        svc.stop()
