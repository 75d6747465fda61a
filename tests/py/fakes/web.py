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


def install(peer: HttpPeer, host: str = WEB_HOST) -> Service:
    return peer.mount(host)
