"""The fake marketplace's business services, on top of `fakes.market`:

- the picture upload service ("/api/upload.api" on the upload host): reads the
  multipart body for real, records every part, and answers the way the real
  service does ({"object": {"url", "pix", "size"}});
- the on-sale item list with paging (`catalog_route`);
- readers for what a gateway request carried (`data_of`).

Install with `market.route(...)`; scripted replies (`market.script`) still go
first. Standard library only.
"""
from __future__ import annotations

import itertools
import json
import struct
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from fakes.market import Recorded, Reply, success

UPLOAD_PATH = "/api/upload.api"
MY_ITEM_API = "mtop.idle.web.xyh.item.list"


def data_of(rec: Recorded):
    """The request data text of a gateway request, decoded."""
    return json.loads(rec.field("data"))


# ---------------------------------------------------------------- multipart --

@dataclass
class Part:
    headers: list            # [(name, value)] as sent
    name: Optional[str]
    filename: Optional[str]
    content_type: Optional[str]
    data: bytes


def _header_params(value: str) -> tuple:
    """'form-data; name="file"; filename="a.png"' -> ("form-data", {...})."""
    head, _, rest = value.partition(";")
    params = {}
    i = 0
    while i < len(rest):
        while i < len(rest) and rest[i] in " ;":
            i += 1
        eq = rest.find("=", i)
        if eq < 0:
            break
        key = rest[i:eq].strip().lower()
        i = eq + 1
        if i < len(rest) and rest[i] == '"':
            i += 1
            out = []
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\" and i + 1 < len(rest):
                    i += 1
                out.append(rest[i])
                i += 1
            i += 1
            val = "".join(out)
        else:
            end = rest.find(";", i)
            end = len(rest) if end < 0 else end
            val = rest[i:end].strip()
            i = end
        # HTML5 form encoding of the three characters a quoted value cannot hold
        params[key] = val.replace("%22", '"').replace("%0D", "\r").replace("%0A", "\n")
    return head.strip().lower(), params


def parse_multipart(rec: Recorded) -> list:
    """The parts of a multipart/form-data request body. Raises ValueError when
    the body is not one."""
    ctype, params = _header_params(rec.header("content-type", ""))
    if ctype != "multipart/form-data" or "boundary" not in params:
        raise ValueError(f"not a multipart body: {rec.header('content-type')!r}")
    delim = b"--" + params["boundary"].encode("latin-1")
    body = rec.body
    if not body.startswith(delim):
        raise ValueError("body does not start with the boundary")
    parts = []
    pos = len(delim)
    while True:
        if body[pos:pos + 2] == b"--":
            return parts
        if body[pos:pos + 2] != b"\r\n":
            raise ValueError("malformed boundary line")
        pos += 2
        end = body.find(b"\r\n" + delim, pos)
        if end < 0:
            raise ValueError("unterminated part")
        raw = body[pos:end]
        head, sep, data = raw.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without a header block")
        headers = []
        for line in head.split(b"\r\n"):
            k, _, v = line.decode("utf-8").partition(":")
            headers.append((k.strip(), v.strip()))
        disp = next((v for k, v in headers if k.lower() == "content-disposition"), "")
        _, dparams = _header_params(disp)
        ct = next((v for k, v in headers if k.lower() == "content-type"), None)
        parts.append(Part(headers=headers, name=dparams.get("name"), filename=dparams.get("filename"),
                          content_type=ct, data=data))
        pos = end + 2 + len(delim)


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
            parts = parse_multipart(rec)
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


# ---------------------------------------------------------------- on-sale list --

@dataclass
class Catalog:
    """The on-sale list, served in pages of the requested size.

    `cards` are item cards ({"cardData": {...}}); `top` is served as "topItem"
    on every page (the client must read it on page 1 only); `repeat_after`
    makes every page after that number repeat the last real page while still
    announcing a next page; `fail_pages` answers those page numbers with an
    unknown code (the ladder gives up after its retries)."""
    cards: list
    top: Optional[dict] = None
    repeat_after: Optional[int] = None
    fail_pages: tuple = ()
    asked: list = field(default_factory=list)   # (pageNumber, pageSize, userId)

    def __call__(self, rec: Recorded) -> Reply:
        data = data_of(rec)
        page, size = data["pageNumber"], data["pageSize"]
        self.asked.append((page, size, data.get("userId")))
        if page in self.fail_pages:
            from fakes.market import ret
            return ret("FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙", api=MY_ITEM_API)
        shown = page
        if self.repeat_after is not None and page > self.repeat_after:
            shown = self.repeat_after
        chunk = self.cards[(shown - 1) * size: shown * size]
        more = shown * size < len(self.cards) or (self.repeat_after is not None and page >= self.repeat_after)
        doc = {"cardList": chunk, "nextPage": more}
        if self.top is not None:
            doc["topItem"] = self.top
        return success(doc, api=MY_ITEM_API)


def item_card(item_id, title=None, price="9.9", status=0, wrap=True, **fields) -> dict:
    d = {"id": item_id, "title": title if title is not None else f"商品{item_id}",
         "priceInfo": {"preText": "¥", "price": price}, "itemStatus": status,
         "picInfo": {"picUrl": f"https://img.example.test/{item_id}.jpg"}}
    d.update(fields)
    return {"cardData": d} if wrap else d
