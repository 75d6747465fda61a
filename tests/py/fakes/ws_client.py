"""A minimal blocking WebSocket client (standard library) for checking the
loopback fakes themselves; the system's own client is the C++ one."""
from __future__ import annotations

import base64
import json
import os
import socket
import struct


class WsClosed(Exception):
    def __init__(self, code):
        super().__init__(f"closed with {code}")
        self.code = code


class MiniWsClient:
    def __init__(self, port: int, path: str = "/", headers=(), timeout: float = 5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13", *(f"{k}: {v}" for k, v in headers)]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("no handshake answer")
            head += chunk
        self.status = int(head.split(b" ", 2)[1])

    def _read_exact(self, n: int) -> bytes:
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("connection lost")
            out += chunk
        return out

    def send_frame(self, opcode: int, payload: bytes, fin: bool = True, masked: bool = True):
        header = bytearray([(0x80 if fin else 0) | opcode])
        n = len(payload)
        bit = 0x80 if masked else 0
        if n < 126:
            header.append(bit | n)
        elif n < 0x10000:
            header.append(bit | 126)
            header += struct.pack(">H", n)
        else:
            header.append(bit | 127)
            header += struct.pack(">Q", n)
        if masked:
            mask = os.urandom(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            header += mask
        self.sock.sendall(bytes(header) + payload)

    def send_json(self, value):
        self.send_frame(0x1, json.dumps(value).encode())

    def read_frame(self):
        """(opcode, payload) of the next frame, fragments joined, pings answered."""
        data, first = b"", None
        while True:
            b0, b1 = self._read_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            opcode = b0 & 0x0F
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            if opcode == 0x8:
                try:
                    self.send_frame(0x8, payload[:2])  # the closing handshake's answer
                except OSError:
                    pass
            if opcode >= 0x8:
                return opcode, payload
            first = opcode if first is None else first
            data += payload
            if b0 & 0x80:
                return first, data

    def read_json(self):
        opcode, payload = self.read_frame()
        if opcode == 0x8:
            raise WsClosed(struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None)
        return json.loads(payload)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
