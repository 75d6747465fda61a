"""A scripted browser DevTools endpoint on 127.0.0.1, for what a real browser
will not do on request: the HTTP discovery documents ("/json/list",
"/json/version") and the command channels on one port, like a browser's
debugging port.

Every command frame is recorded (`commands()`: the decoded frames in order,
over all channels). The answers follow the script, read when a frame
arrives:
- `events_first`: this many event frames (no "id") before each answer;
- `other_ids_first`: as many answers with a foreign id before each answer;
- `error_answers`: answers carry "error" instead of "result";
- `silent`: nothing is answered (frames are still recorded);
- `non_object`: the answer is a JSON array;
- `garbage_first`: a frame that is no JSON before each answer;
- `close_after`: the channel is closed by the peer after this many commands;
- `cookies`: what "Storage.getCookies" answers with (`result_without_cookies`
  leaves the member out);
- `targets` / `version`: the discovery documents (None: the defaults, one
  page target on this port; a value that is not a list/dict is sent as is);
- a WebSocket upgrade that carries an Origin header is answered 403, as the
  browser does for an origin it was not told to allow.
Standard library only.
"""
from __future__ import annotations

import asyncio
import json

try:
    from fakes.ws_server import Connection, Many, WsServer, read_request_head
except ImportError:  # imported as a sibling module
    from ws_server import Connection, Many, WsServer, read_request_head


class DevToolsPeer(WsServer):
    thread_name = "fake-devtools"

    def __init__(self):
        super().__init__()
        self.events_first = 0
        self.other_ids_first = 0
        self.error_answers = False
        self.non_object = False
        self.garbage_first = False
        self.close_after = None
        self.cookies = []
        self.result_without_cookies = False
        self.targets = None
        self.version = None
        self.http_requests = []     # (path, headers) of every discovery request
        self.origin_refusals = 0

    # -- addresses
    def page_url(self, n: int = 1) -> str:
        return f"ws://127.0.0.1:{self.port}/devtools/page/{n}"

    def browser_url(self) -> str:
        return f"ws://127.0.0.1:{self.port}/devtools/browser/b1"

    def commands(self):
        return [f.json for f in self.frames()]

    # -- the command channel
    def answer(self, conn: Connection, frame):
        msg = frame.json
        if not isinstance(msg, dict):
            return None
        out = []
        out += [{"method": "Network.dataReceived", "params": {"n": i}} for i in range(self.events_first)]
        out += [{"id": 10_000 + i, "result": {}} for i in range(self.other_ids_first)]
        if self.garbage_first:
            out.append("{not json")
        if self.non_object:
            out.append([msg.get("id")])
        elif self.error_answers:
            out.append({"id": msg.get("id"), "error": {"code": -32601, "message": "refused"}})
        elif msg.get("method") == "Storage.getCookies":
            result = {} if self.result_without_cookies else {"cookies": list(self.cookies)}
            out.append({"id": msg.get("id"), "result": result})
        else:
            out.append({"id": msg.get("id"), "result": {}})
        if self.close_after is not None and len(conn.frames) >= self.close_after:
            asyncio.get_running_loop().create_task(self._close_after_send(conn))
        return Many(out)

    async def _close_after_send(self, conn):
        await asyncio.sleep(0.01)
        await self._close(conn, 1000, "", 1.0)

    # -- discovery and the upgrade
    async def _handshake(self, reader, writer):
        method, path, headers = await read_request_head(reader)
        get = {k.lower(): v for k, v in headers}
        if get.get("upgrade", "").lower() != "websocket":
            self.http_requests.append((path, headers))
            await self._serve_http(writer, path)
            return None
        if "origin" in get:
            self.origin_refusals += 1
            writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
            return None
        if self.handshake_status is not None:
            writer.write(f"HTTP/1.1 {self.handshake_status} Refused\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n".encode())
            await writer.drain()
            return None
        return await self._accept(writer, get.get("sec-websocket-key", ""), path, headers)

    async def _serve_http(self, writer, path):
        if path == "/json/list":
            doc = self.targets if self.targets is not None else [
                {"type": "page", "url": "about:blank", "webSocketDebuggerUrl": self.page_url()}]
        elif path == "/json/version":
            doc = self.version if self.version is not None else {"Browser": "Fake/1.0",
                                                                 "webSocketDebuggerUrl": self.browser_url()}
        else:
            doc = None
        if doc is None:
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            body = (doc if isinstance(doc, (str, bytes)) else json.dumps(doc))
            body = body.encode() if isinstance(body, str) else body
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        await writer.drain()
