"""The gateway's chat-picture upload, for the fake marketplace.

The chat upload is a multipart POST to "/h5/<api>/1.0/" of the gateway host,
unsigned (no "api" query), so the fake routes it by its path. `install`
answers it the way the real API does: {"ret": ["SUCCESS::调用成功"],
"data": {"url": …}}, the link naming the uploaded file; `parse_upload` reads
the file part back out of a recorded request.
Standard library only.
"""
from __future__ import annotations

import email.parser
import email.policy
import hashlib
from dataclasses import dataclass
from typing import Optional

try:
    from fakes.market import FakeMarket, Recorded, Reply
except ImportError:  # imported as a sibling module
    from market import FakeMarket, Recorded, Reply

CDN = "https://img.fake-cdn.test"


@dataclass
class Upload:
    field: str
    filename: Optional[str]
    content_type: Optional[str]
    data: bytes


def upload_path(api: str) -> str:
    return f"/h5/{api}/1.0/"


def parse_upload(rec: Recorded) -> list:
    """The parts of a recorded multipart request, in order."""
    ctype = rec.header("content-type", "")
    raw = b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + rec.body
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    out = []
    for part in msg.iter_parts():
        out.append(Upload(field=part.get_param("name", header="content-disposition"),
                          filename=part.get_filename(), content_type=part.get_content_type(),
                          data=part.get_payload(decode=True) or b""))
    return out


def link_for(data: bytes) -> str:
    return f"{CDN}/{hashlib.md5(data).hexdigest()}.png"


def install(market: FakeMarket, api: str, link_field: str = "url") -> None:
    """Answers uploads to `api` with a link derived from the file's bytes."""
    def answer(rec: Recorded) -> Reply:
        parts = [p for p in parse_upload(rec) if p.field == "file"]
        if not parts:
            return Reply(json={"ret": ["FAIL_BIZ_NO_FILE::没有文件"], "data": {}})
        return Reply(json={"ret": ["SUCCESS::调用成功"], "data": {link_field: link_for(parts[0].data),
                                                                 "width": 1, "height": 1}})
    market.route(upload_path(api), answer)
