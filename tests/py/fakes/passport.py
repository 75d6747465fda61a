"""The passport service (the login check "hasLogin") as a service of the
loopback HTTP peer. `install(peer)` mounts its host, routed by path; nothing
answers until a test scripts the path (404 meanwhile), as the login check's
answers are the test's subject. Standard library only.
"""
from __future__ import annotations

try:
    from fakes.http_peer import HttpPeer, Service
except ImportError:  # imported as a sibling module
    from http_peer import HttpPeer, Service

PASSPORT_HOST = "passport.goofish.com"
HAS_LOGIN_PATH = "/newlogin/hasLogin.do"


def install(peer: HttpPeer, host: str = PASSPORT_HOST) -> Service:
    return peer.mount(host)
