"""A loopback RFC 6455 WebSocket server for the fakes, knowing no protocol
on top: handshake, masking, fragmentation, ping/pong, close, over TCP on
127.0.0.1 with an ephemeral port, plain or TLS, served by an asyncio loop on
its own thread; every public method may be called from any thread.

What it does:
- records every frame of every connection with its arrival time (`frames`,
  `wait_frame`), also those of a silent server;
- answers pings with pongs, and each whole message with what `answer(conn,
  frame)` returns (nothing here; a protocol overrides it);
- sends text, JSON and fragmented messages, pings;
- closes with or without a status code, drops the TCP connection, refuses new
  connections (the port stops listening), answers the upgrade with an HTTP
  error (`handshake_status`), or goes silent (`silent`: reads and records,
  answers nothing).
Standard library only.
"""
from __future__ import annotations

import asyncio
import base64
import hashlib
import itertools
import json
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_MESSAGE = 64 << 20


class Many(tuple):
    """An `answer` of several messages, sent in this order (each a text, or a
    value sent as JSON text)."""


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


# ---------------------------------------------------------------- server --

async def read_request_head(reader) -> tuple:
    """(method, path, [(name, value)]) of one HTTP request head off `reader`."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = (lines[0].split(" ") + ["", "", ""])[:3]
    headers = []
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers.append((k.strip(), v.strip()))
    return method, path, headers


class WsServer:
    """See the module docstring. `tls`: a `fakes.http_peer.TlsFiles` for wss.
    A protocol subclasses it and overrides `answer` (and `frame_type` for
    frames that read the protocol's fields)."""

    frame_type = Frame
    thread_name = "fake-ws"

    def __init__(self, tls=None):
        self.tls = tls
        self._cv = threading.Condition()
        self.connections: list[Connection] = []
        self._ids = itertools.count(1)
        self.silent = False                      # read and record, answer nothing
        self.handshake_status: Optional[int] = None  # answer upgrades with this HTTP status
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

    # -- the protocol on top
    def answer(self, conn: Connection, frame: Frame):
        """What to send back for a whole message: None, a text, a value sent
        as JSON text, or `Many` of those. Runs on the loop thread; not while
        silent."""
        return None

    # -- lifecycle
    def start(self):
        self._thread = threading.Thread(target=self._loop.run_forever, name=self.thread_name, daemon=True)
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
            self.on_frame = None
        self.refuse(False)

    # -- addresses
    @property
    def scheme(self) -> str:
        return "wss" if self.tls else "ws"

    def url_for(self, host: str, path: str = "/") -> str:
        return f"{self.scheme}://{host}:{self.port}{path}"

    # -- observing
    def frames(self, conn: Optional[Connection] = None, kind: Optional[str] = "text",
               where: Optional[Callable[[Frame], bool]] = None) -> list:
        """Recorded frames (of one connection, of one kind, that match), in arrival order."""
        with self._cv:
            conns = [conn] if conn else list(self.connections)
            out = [f for c in conns for f in c.frames if kind is None or f.kind == kind]
        out.sort(key=lambda f: f.time)
        return [f for f in out if where is None or where(f)]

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
        method, path, headers = await read_request_head(reader)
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
        return await self._accept(writer, key, path, headers)

    async def _accept(self, writer, key: str, path: str, headers: list) -> Connection:
        """Completes the upgrade and records the new connection."""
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
        make = self.frame_type
        while True:
            b0, b1 = await reader.readexactly(2)
            fin, opcode, masked, n = b0 & 0x80, b0 & 0x0F, b1 & 0x80, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", await reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", await reader.readexactly(8))[0]
            if not masked or n > MAX_MESSAGE:
                await self._close(conn, 1002 if not masked else 1009, "", 1.0)
                return
            mask = await reader.readexactly(4)
            data = bytes(x ^ mask[i % 4] for i, x in enumerate(await reader.readexactly(n)))
            now, wall = time.monotonic(), time.time()
            if opcode >= 0x8:  # control frames
                kind = {0x8: "close", 0x9: "ping", 0xA: "pong"}.get(opcode, "control")
                code = struct.unpack(">H", data[:2])[0] if opcode == 0x8 and len(data) >= 2 else None
                self._record(conn, make(conn.id, now, wall, kind, data, close_code=code))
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
            frame = make(conn.id, now, wall, kind, bytes(message), fragments)
            self._record(conn, frame)
            if not self.silent:
                reply = self.answer(conn, frame)
                for one in (reply if isinstance(reply, Many) else (reply,)):
                    if one is not None:
                        text = one if isinstance(one, str) else json.dumps(one)
                        await self._send(conn, 0x1, text.encode())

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
