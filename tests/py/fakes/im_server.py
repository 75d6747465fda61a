"""A loopback fake of the marketplace's IM WebSocket gateway.

Real RFC 6455 (handshake, masking, fragmentation, ping/pong, close) over TCP on
127.0.0.1 with an ephemeral port, plain or TLS, served by an asyncio loop on
its own thread; every public method may be called from any thread.

What it does:
- answers the registration ("/reg"), the sync request ("/r/SyncStatus/ackDiff")
  and the heartbeat ("/!") with code 200, echoing the frame's mid; other frames
  (acknowledgements among them) get no answer;
- records every frame of every connection with its arrival time, also those of
  a silent server;
- pushes sync packages built from Python values, encoded as the service does:
  each pushed item's "data" is base64 of one MessagePack value, inside
  {"headers": …, "lwp": "/s/para", "body": {"syncPushPackage": {"data": [items]}}};
- closes with or without a status code, drops the TCP connection, refuses new
  connections (the port stops listening), answers the upgrade with an HTTP
  error, or goes silent (reads and records, answers nothing);
- optionally accepts only the tokens that the fake gateway issued
  (`serve_tokens`).

The client reaches it under the service's real host name: `client_env()` gives
the settings (the IM address and the resolve entry that pins the name to
127.0.0.1).
"""
from __future__ import annotations

import asyncio
import base64
import hashlib
import itertools
import json
import os
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

try:
    from fakes.msgpack_encode import encode as msgpack_encode
except ImportError:  # imported as a sibling module
    from msgpack_encode import encode as msgpack_encode

IM_HOST = "wss-goofish.dingtalk.com"
TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"
_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_MAX_MESSAGE = 64 << 20


# ---------------------------------------------------------------- records --

@dataclass
class Frame:
    """One message (or control frame) the client sent, as it arrived."""
    conn: int              # connection id (1, 2, …)
    time: float            # time.monotonic() at arrival
    wall: float            # time.time() at arrival
    kind: str              # "text", "binary", "ping", "pong" or "close"
    data: bytes
    fragments: int = 1
    close_code: Optional[int] = None

    @property
    def text(self) -> str:
        return self.data.decode("utf-8", "replace") if self.kind == "text" else ""

    @property
    def json(self):
        if self.kind != "text":
            return None
        try:
            return json.loads(self.data)
        except ValueError:
            return None

    @property
    def lwp(self) -> Optional[str]:
        j = self.json
        return j.get("lwp") if isinstance(j, dict) else None

    @property
    def headers(self) -> dict:
        j = self.json
        h = j.get("headers") if isinstance(j, dict) else None
        return h if isinstance(h, dict) else {}


@dataclass
class Connection:
    id: int
    path: str
    headers: list                       # [(name, value)] of the upgrade request, in order
    opened: float                       # time.monotonic()
    frames: list = field(default_factory=list)
    closed: bool = False
    closed_at: Optional[float] = None
    client_close_code: Optional[int] = None   # status of the client's close frame
    _writer: Optional[asyncio.StreamWriter] = None
    _close_sent: bool = False

    def header(self, name: str, default=None):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return default


# ---------------------------------------------------------------- pushes --

def b64_msgpack(value) -> str:
    return base64.b64encode(msgpack_encode(value)).decode()


def b64_json(value) -> str:
    return base64.b64encode(json.dumps(value, ensure_ascii=False).encode()).decode()


def msgpack_item(value, **extra) -> dict:
    """A pushed item whose payload is MessagePack, as the service sends messages."""
    return {"bizType": 40, "data": b64_msgpack(value), "objectType": 40000, **extra}


def json_item(value, **extra) -> dict:
    """A pushed item whose payload is base64 of JSON text (the client skips these)."""
    return {"bizType": 370, "data": b64_json(value), "objectType": 40000, **extra}


def chat_message(sender_id: str, text: str, cid: str = "", nickname: str = "", **details) -> dict:
    """A buyer's chat message as the decoder sees it (integer map keys)."""
    envelope = {1: "3890876120935.PNM", 5: int(time.time() * 1000),
                10: {"reminderContent": text, "reminderTitle": nickname, "senderUserId": sender_id, **details}}
    if cid:
        envelope = {2: f"{cid}@goofish", **envelope}
    return {1: envelope}


def trade_reminder(reminder: str, conversation: str, **extra) -> dict:
    """A trade reminder push ("买家已付款", "交易成功", …) of one conversation."""
    return {1: f"{conversation}@goofish", 3: {"redReminder": reminder, "redReminderStyle": "1", **extra}}


# ---------------------------------------------------------------- server --

class FakeImServer:
    """See the module docstring. `tls`: a `TlsFiles` (fakes.market.make_test_ca) for wss."""

    def __init__(self, tls=None):
        self.tls = tls
        self._cv = threading.Condition()
        self.connections: list[Connection] = []
        self._ids = itertools.count(1)
        self._mids = itertools.count(1)
        self.silent = False                      # read and record, answer nothing
        self.handshake_status: Optional[int] = None  # answer upgrades with this HTTP status
        self.accepted_tokens: Optional[set] = None   # None: any registration token is fine
        self.issued_tokens: list[str] = []
        self.sid = "fake-sid-1"
        self.on_frame: Optional[Callable[[Connection, Frame], None]] = None  # runs on the loop thread
        self._refused = False
        self._loop = asyncio.new_event_loop()
        self._thread: Optional[threading.Thread] = None
        self._server: Optional[asyncio.base_events.Server] = None
        self.port = 0
        self._ssl = None
        if tls:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls.cert, tls.key)
            self._ssl = ctx

    # -- lifecycle
    def start(self) -> "FakeImServer":
        self._thread = threading.Thread(target=self._loop.run_forever, name="fake-im", daemon=True)
        self._thread.start()
        self._call(self._listen(0))
        return self

    def stop(self):
        if not self._thread:
            return
        try:
            self._call(self._shutdown())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
            self._thread = None
            self._loop.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset(self):
        """Forgets connections and frames and restores the default behaviour
        (open connections are dropped)."""
        for c in list(self.connections):
            if not c.closed:
                self.drop(c)
        with self._cv:
            self.connections.clear()
            self.silent = False
            self.handshake_status = None
            self.accepted_tokens = None
            self.issued_tokens.clear()
            self.on_frame = None
        self.refuse(False)

    # -- addresses
    @property
    def scheme(self) -> str:
        return "wss" if self.tls else "ws"

    @property
    def url(self) -> str:
        return f"{self.scheme}://{IM_HOST}:{self.port}/"

    def client_env(self, base: Optional[dict] = None) -> dict:
        """The client's settings for this fake, merged into `base` (e.g. the
        fake gateway's `client_env()`), whose resolve list is kept."""
        env = dict(base or {})
        entry = f"{IM_HOST}:{self.port}:127.0.0.1"
        env["STALLHAND_RESOLVE"] = ",".join(x for x in (env.get("STALLHAND_RESOLVE", ""), entry) if x)
        env["STALLHAND_WS_URL"] = self.url
        return env

    def serve_tokens(self, market, prefix: str = "imtok") -> None:
        """Makes the fake gateway issue a fresh IM token on every token request,
        and accepts only the tokens issued so far at registration."""
        from fakes.market import success  # the gateway fake's reply builder

        counter = itertools.count(1)
        with self._cv:
            self.accepted_tokens = set()

        def issue(_rec):
            token = f"{prefix}{next(counter):04d}"
            with self._cv:
                self.issued_tokens.append(token)
                self.accepted_tokens.add(token)
            return success({"accessToken": token})

        market.route(TOKEN_API, issue)

    # -- observing
    def frames(self, conn: Optional[Connection] = None, lwp: Optional[str] = None, kind: str = "text") -> list:
        with self._cv:
            conns = [conn] if conn else list(self.connections)
            out = [f for c in conns for f in c.frames if kind is None or f.kind == kind]
        out.sort(key=lambda f: f.time)
        return [f for f in out if lwp is None or f.lwp == lwp]

    def wait_connections(self, n: int, timeout: float = 10.0) -> list:
        with self._cv:
            if not self._cv.wait_for(lambda: len(self.connections) >= n, timeout):
                raise AssertionError(f"expected {n} connections, have {len(self.connections)}")
            return list(self.connections)

    def wait_frame(self, pred: Callable[[Frame], bool], timeout: float = 10.0,
                   conn: Optional[Connection] = None) -> Frame:
        def find():
            conns = [conn] if conn else self.connections
            for c in conns:
                for f in c.frames:
                    if pred(f):
                        return f
            return None

        with self._cv:
            found = None

            def ready():
                nonlocal found
                found = find()
                return found is not None

            if not self._cv.wait_for(ready, timeout):
                raise AssertionError("the expected frame did not arrive")
            return found

    def wait_lwp(self, lwp: str, timeout: float = 10.0, conn: Optional[Connection] = None) -> Frame:
        return self.wait_frame(lambda f: f.lwp == lwp, timeout, conn)

    def wait_closed(self, conn: Connection, timeout: float = 10.0) -> None:
        with self._cv:
            if not self._cv.wait_for(lambda: conn.closed, timeout):
                raise AssertionError(f"connection {conn.id} is still open")

    def latest(self) -> Connection:
        with self._cv:
            open_ones = [c for c in self.connections if not c.closed]
            if not open_ones:
                raise AssertionError("no open connection")
            return open_ones[-1]

    # -- acting (any thread)
    def push_messages(self, *values, conn: Optional[Connection] = None, headers: Optional[dict] = None) -> dict:
        """One sync push frame carrying each value as a MessagePack item."""
        return self.push_items([msgpack_item(v) for v in values], conn=conn, headers=headers)

    def push_items(self, items: list, conn: Optional[Connection] = None, headers: Optional[dict] = None) -> dict:
        frame = {"headers": headers if headers is not None else self.push_headers(),
                 "lwp": "/s/para",
                 "body": {"syncPushPackage": {"data": items, "hasMore": 0}}}
        self.send_json(frame, conn)
        return frame

    def push_headers(self) -> dict:
        return {"mid": f"{next(self._mids)}{int(time.time() * 1000)} 0", "sid": self.sid,
                "app-key": "fake-app-key", "ua": "fake-ua", "dt": "j"}

    def send_json(self, value, conn: Optional[Connection] = None):
        self.send_text(json.dumps(value, ensure_ascii=False), conn)

    def send_text(self, text: str, conn: Optional[Connection] = None):
        c = conn or self.latest()
        self._call(self._send(c, 0x1, text.encode()))

    def send_fragmented(self, text: str, piece: int, conn: Optional[Connection] = None):
        c = conn or self.latest()
        self._call(self._send_fragmented(c, text.encode(), piece))

    def ping(self, payload: bytes = b"", conn: Optional[Connection] = None):
        c = conn or self.latest()
        self._call(self._send(c, 0x9, payload))

    def close(self, code: Optional[int] = None, reason: str = "", conn: Optional[Connection] = None,
              wait: float = 2.0, block: bool = False):
        """Sends a close frame (with a status code, or without any) and ends the
        TCP connection once the client answers or `wait` seconds passed. Returns
        once the frame is sent; with `block`, once the connection has ended."""
        c = conn or self.latest()
        done = asyncio.run_coroutine_threadsafe(self._close(c, code, reason, wait), self._loop)
        if block:
            done.result(wait + 5)
        else:
            self._wait_close_sent(c)

    def _wait_close_sent(self, conn: Connection, timeout: float = 5.0):
        with self._cv:
            self._cv.wait_for(lambda: conn._close_sent or conn.closed, timeout)

    def drop(self, conn: Optional[Connection] = None):
        """The TCP connection goes away without a close frame."""
        c = conn or self.latest()
        self._call(self._drop(c))

    def refuse(self, on: bool = True):
        """While on, the port does not listen (connections are refused);
        open connections stay."""
        self._call(self._set_refused(on))

    # -- loop side
    def _call(self, coro, timeout: float = 10.0):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    async def _listen(self, port: int):
        self._server = await asyncio.start_server(self._serve, "127.0.0.1", port, ssl=self._ssl,
                                                  reuse_address=True)
        self.port = self._server.sockets[0].getsockname()[1]

    async def _set_refused(self, on: bool):
        if on and not self._refused:
            self._refused = True
            self._server.close()
        elif not on and self._refused:
            self._refused = False
            await self._listen(self.port)

    async def _shutdown(self):
        if self._server and not self._refused:
            self._server.close()
        for c in list(self.connections):
            await self._drop(c)
        await asyncio.sleep(0.05)  # lets the connection tasks see the end

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        conn = None
        try:
            conn = await self._handshake(reader, writer)
            if conn:
                await self._read_loop(conn, reader)
        except (asyncio.IncompleteReadError, ConnectionError, OSError, ssl.SSLError, asyncio.LimitOverrunError):
            pass
        finally:
            if conn:
                self._mark_closed(conn)
            try:
                writer.close()
            except Exception:
                pass

    async def _handshake(self, reader, writer) -> Optional[Connection]:
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = (lines[0].split(" ") + ["", "", ""])[:3]
        headers = []
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers.append((k.strip(), v.strip()))
        get = {k.lower(): v for k, v in headers}
        key = get.get("sec-websocket-key", "")
        status = self.handshake_status
        if status is None and (method != "GET" or get.get("upgrade", "").lower() != "websocket"
                               or not key or get.get("sec-websocket-version") != "13"):
            status = 400
        if status is not None:
            writer.write(f"HTTP/1.1 {status} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".encode())
            await writer.drain()
            return None
        accept = base64.b64encode(hashlib.sha1((key + _GUID).encode()).digest()).decode()
        writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        await writer.drain()
        conn = Connection(id=next(self._ids), path=path, headers=headers, opened=time.monotonic(), _writer=writer)
        with self._cv:
            self.connections.append(conn)
            self._cv.notify_all()
        return conn

    async def _read_loop(self, conn: Connection, reader: asyncio.StreamReader):
        message, message_kind, fragments = bytearray(), None, 0
        while True:
            b0, b1 = await reader.readexactly(2)
            fin, opcode, masked, n = b0 & 0x80, b0 & 0x0F, b1 & 0x80, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", await reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", await reader.readexactly(8))[0]
            if not masked or n > _MAX_MESSAGE:
                await self._close(conn, 1002 if not masked else 1009, "", 1.0)
                return
            mask = await reader.readexactly(4)
            data = bytes(x ^ mask[i % 4] for i, x in enumerate(await reader.readexactly(n)))
            now, wall = time.monotonic(), time.time()
            if opcode >= 0x8:  # control frames
                kind = {0x8: "close", 0x9: "ping", 0xA: "pong"}.get(opcode, "control")
                code = struct.unpack(">H", data[:2])[0] if opcode == 0x8 and len(data) >= 2 else None
                self._record(conn, Frame(conn.id, now, wall, kind, data, close_code=code))
                if opcode == 0x9 and not self.silent:
                    await self._send(conn, 0xA, data)
                elif opcode == 0x8:
                    conn.client_close_code = code
                    if not conn._close_sent:
                        conn._close_sent = True
                        await self._send(conn, 0x8, data[:2], force=True)
                    return
                continue
            if opcode in (0x1, 0x2):
                message, message_kind, fragments = bytearray(data), opcode, 1
            else:  # continuation
                message += data
                fragments += 1
            if not fin:
                continue
            kind = "text" if message_kind == 0x1 else "binary"
            frame = Frame(conn.id, now, wall, kind, bytes(message), fragments)
            self._record(conn, frame)
            if not self.silent:
                await self._answer(conn, frame)

    def _record(self, conn: Connection, frame: Frame):
        with self._cv:
            conn.frames.append(frame)
            self._cv.notify_all()
        if self.on_frame:
            try:
                self.on_frame(conn, frame)
            except Exception:
                pass

    def _mark_closed(self, conn: Connection):
        with self._cv:
            if not conn.closed:
                conn.closed = True
                conn.closed_at = time.monotonic()
            self._cv.notify_all()

    async def _answer(self, conn: Connection, frame: Frame):
        j = frame.json
        if not isinstance(j, dict) or "lwp" not in j:
            return  # acknowledgements and anything else get no answer
        mid = frame.headers.get("mid", "")
        lwp = j.get("lwp")
        reply = None
        if lwp == "/reg":
            token = frame.headers.get("token")
            with self._cv:
                accepted = self.accepted_tokens
                ok = accepted is None or token in accepted
            if ok:
                reply = {"headers": {"mid": mid, "sid": self.sid}, "code": 200,
                         "body": {"unitName": "fake-unit", "cookie": "fake"}}
            else:
                reply = {"headers": {"mid": mid, "sid": ""}, "code": 401, "body": {"reason": "token invalid"}}
        elif lwp == "/r/SyncStatus/ackDiff":
            reply = {"headers": {"mid": mid, "sid": self.sid}, "code": 200, "body": {"hasMore": 0}}
        elif lwp == "/!":
            reply = {"headers": {"mid": mid, "sid": self.sid}, "code": 200}
        if reply is not None:
            await self._send(conn, 0x1, json.dumps(reply).encode())

    async def _send(self, conn: Connection, opcode: int, payload: bytes, fin: bool = True, force: bool = False):
        w = conn._writer
        if w is None or conn.closed or (conn._close_sent and not force):
            return
        header = bytearray([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            header.append(n)
        elif n < 0x10000:
            header.append(126)
            header += struct.pack(">H", n)
        else:
            header.append(127)
            header += struct.pack(">Q", n)
        try:
            w.write(bytes(header) + payload)
            await w.drain()
        except (ConnectionError, OSError):
            pass

    async def _send_fragmented(self, conn: Connection, data: bytes, piece: int):
        chunks = [data[i:i + piece] for i in range(0, len(data), piece)] or [b""]
        for i, chunk in enumerate(chunks):
            await self._send(conn, 0x1 if i == 0 else 0x0, chunk, fin=i == len(chunks) - 1)

    async def _close(self, conn: Connection, code: Optional[int], reason: str, wait: float):
        if conn.closed or conn._close_sent:
            return
        payload = b"" if code is None else struct.pack(">H", code) + reason.encode()[:123]
        await self._send(conn, 0x8, payload)
        with self._cv:
            conn._close_sent = True
            self._cv.notify_all()
        deadline = time.monotonic() + wait
        while not conn.closed and time.monotonic() < deadline:
            if any(f.kind == "close" for f in conn.frames):
                break
            await asyncio.sleep(0.01)
        await self._drop(conn)

    async def _drop(self, conn: Connection):
        w = conn._writer
        if w is not None:
            try:
                w.transport.abort()
            except Exception:
                pass
        self._mark_closed(conn)
