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


def install(peer: HttpPeer, host: str = WEB_HOST) -> Service:
    return peer.mount(host)
