"""The gateway's chat-picture upload, a route of the fake gateway.

The chat upload is a multipart POST to "/h5/<api>/1.0/" of the gateway host,
unsigned (no "api" query), so the gateway routes it by its path. `install`
answers it the way the real API does: {"ret": ["SUCCESS::调用成功"],
"data": {"url": …}}, the link naming the uploaded file; `parse_upload` reads
the parts back out of a recorded request (`fakes.multipart.Part`).
Standard library only.
"""
from __future__ import annotations

import hashlib

try:
    from fakes import multipart
    from fakes.gateway import GATEWAY_HOST
    from fakes.http_peer import HttpPeer, Recorded, Reply
except ImportError:  # imported as a sibling module
    import multipart
    from gateway import GATEWAY_HOST
    from http_peer import HttpPeer, Recorded, Reply

CDN = "https://img.fake-cdn.test"


def upload_path(api: str) -> str:
    return f"/h5/{api}/1.0/"


def parse_upload(rec: Recorded) -> list:
    """The parts of a recorded multipart request, in order."""
    return multipart.parts_of(rec)


def link_for(data: bytes) -> str:
    return f"{CDN}/{hashlib.md5(data).hexdigest()}.png"


def requests(peer: HttpPeer, api: str, host: str = GATEWAY_HOST) -> list:
    """The uploads `peer` received for `api`, in arrival order."""
    return peer.requests_to(host, upload_path(api))


def install(peer: HttpPeer, api: str, link_field: str = "url", host: str = GATEWAY_HOST) -> None:
    """Answers uploads to `api` on the gateway of `peer` with a link derived
    from the file's bytes."""
    def answer(rec: Recorded) -> Reply:
        try:
            parts = [p for p in parse_upload(rec) if p.name == "file"]
        except ValueError:
            parts = []
        if not parts:
            return Reply(json={"ret": ["FAIL_BIZ_NO_FILE::没有文件"], "data": {}})
        return Reply(json={"ret": ["SUCCESS::调用成功"], "data": {link_field: link_for(parts[0].data),
                                                                 "width": 1, "height": 1}})
    peer.service(host).route(upload_path(api), answer)
