"""The marketplace's web origin as a service of the loopback HTTP peer: the
client names it in Origin and Referer and resolves it like the others, but
asks it nothing, so `install(peer)` mounts the host with every path a 404
until a test scripts one. Standard library only.
"""
from __future__ import annotations

try:
    from fakes.http_peer import HttpPeer, Service
except ImportError:  # imported as a sibling module
    from http_peer import HttpPeer, Service

WEB_HOST = "www.goofish.com"
# The user agent of the client's browser-like session, which every request
# to the marketplace's hosts carries.
BROWSER_UA = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/133.0.0.0 Safari/537.36")


def session_headers(origin: str) -> list:
    """The twelve default headers of the client's session, in its order, as
    they go with every request to the marketplace's hosts; `origin` is the
    web origin (the fake's base address for WEB_HOST)."""
    return [("accept", "application/json"), ("accept-language", "zh-CN,zh;q=0.9"), ("cache-control", "no-cache"),
            ("origin", origin), ("referer", origin + "/"),
            ("sec-ch-ua", '"Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133"'),
            ("sec-ch-ua-mobile", "?0"), ("sec-ch-ua-platform", '"Windows"'), ("sec-fetch-dest", "empty"),
            ("sec-fetch-mode", "cors"), ("sec-fetch-site", "same-site"), ("user-agent", BROWSER_UA)]


def install(peer: HttpPeer, host: str = WEB_HOST) -> Service:
    return peer.mount(host)
