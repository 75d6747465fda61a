"""The picture store ("/api/upload.api" on the upload host) as a service of
the loopback HTTP peer.

`install(peer)` mounts the upload host, routed by path (404 until scripted).
`UploadService` is the store's behaviour, as a handler for the upload path
(`peer.service(UPLOAD_HOST).route(UPLOAD_PATH, UploadService())`): it reads
the multipart body for real, records every part, and answers the way the real
service does ({"object": {"url", "pix", "size"}}); `upload_answer` scripts one
answer instead.

The upload is checked first, scripted or not (`UploadChecks`): POST, its
query ("floderId", "appkey", "_input_charset"), a multipart body of exactly
one file part named "file", and the session's origin and user agent. A
request that breaks one is answered 400 naming what broke; `checks.allow()`
lets it pass until the peer is reset. Standard library only.
"""
from __future__ import annotations

import itertools
import struct
import urllib.parse

try:
    from fakes import multipart
    from fakes.http_peer import HttpPeer, Recorded, Reply, RequestGuard, Service
    from fakes.web import BROWSER_UA, WEB_HOST
except ImportError:  # imported as a sibling module
    import multipart
    from http_peer import HttpPeer, Recorded, Reply, RequestGuard, Service
    from web import BROWSER_UA, WEB_HOST

UPLOAD_HOST = "stream-upload.goofish.com"
UPLOAD_PATH = "/api/upload.api"
UPLOAD_QUERY = [("floderId", "0"), ("appkey", "mk_talk"), ("_input_charset", "utf-8")]


class UploadChecks(RequestGuard):
    """The guard of the upload host; see the module docstring."""
    path = UPLOAD_PATH

    def refusal(self, why: str) -> Reply:
        return Reply(status=400, json={"success": False, "message": why})

    def broken(self, rec: Recorded) -> str:
        if rec.method != "POST":
            return rec.method
        if rec.query != UPLOAD_QUERY:
            return f"query {rec.query}"
        try:
            parts = multipart.parts_of(rec)
        except ValueError as e:
            return f"body: {e}"
        if len(parts) != 1 or parts[0].name != "file" or not parts[0].filename:
            return f"parts {[(p.name, p.filename) for p in parts]}"
        origin = self.peer.base(WEB_HOST)
        for name, value in (("origin", origin), ("user-agent", BROWSER_UA)):
            if rec.header(name) != value:
                return f"{name}={rec.header(name)!r}"
        return ""


def install(peer: HttpPeer, host: str = UPLOAD_HOST) -> Service:
    return peer.mount(host, guard=UploadChecks(peer))


def image_size(data: bytes) -> tuple:
    """Width and height of a PNG or GIF, else (0, 0)."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) >= 24:
        return struct.unpack(">II", data[16:24])
    if data[:6] in (b"GIF87a", b"GIF89a") and len(data) >= 10:
        return struct.unpack("<HH", data[6:10])
    return 0, 0


def tiny_png(width: int, height: int) -> bytes:
    """A PNG header good enough for `image_size` (not a decodable image)."""
    return b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + struct.pack(">II", width, height) + b"\x08\x02\x00\x00\x00"


class UploadService:
    """The picture store: answers every multipart upload with an address, the
    picture's pixel size and its byte count. `uploads` holds the parsed parts
    in arrival order; a request that is no multipart body gets a 400."""

    def __init__(self, base_url: str = "https://img.example.test/fake/"):
        self.base_url = base_url
        self.uploads: list[tuple] = []   # (Recorded, [Part])
        self._counter = itertools.count(1)

    def __call__(self, rec: Recorded) -> Reply:
        try:
            parts = multipart.parts_of(rec)
        except ValueError as e:
            return Reply(status=400, json={"success": False, "message": str(e)})
        self.uploads.append((rec, parts))
        files = [p for p in parts if p.filename is not None]
        if not files:
            return Reply(json={"success": False, "message": "no file"})
        f = files[0]
        w, h = image_size(f.data)
        n = next(self._counter)
        return Reply(json={"success": True, "object": {
            "url": f"{self.base_url}{n}/{urllib.parse.quote(f.filename)}",
            "pix": f"{w}x{h}", "size": len(f.data)}})


def upload_answer(obj=None, **top) -> Reply:
    """A scripted upload answer: {"object": obj, **top}."""
    doc = dict(top)
    if obj is not None:
        doc["object"] = obj
    return Reply(json=doc)
