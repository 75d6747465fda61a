"""app.verify_desk's DevTools client, cookie injection and capture against the
scripted DevTools peer (fakes/devtools_peer.py): message ids, the chunks of
"Network.setCookies", what is skipped and what ends a wait, the discovery
documents, and the port choice with ports this test holds."""
import json
import socket
import time

import pytest

from app import verify_desk as vd
from fakes.devtools_peer import DevToolsPeer

D = vd.VerifyDesk


@pytest.fixture
def peer():
    with DevToolsPeer() as p:
        yield p


def methods(peer):
    return [(c["id"], c["method"]) for c in peer.commands()]


def test_command_frame_is_the_default_json_form_and_ids_step_by_one(peer):
    ws = D._cdp_connect(peer.page_url(), 5)
    try:
        assert D._cdp(ws, 7, "Network.enable") == 8
        assert D._cdp(ws, 8, "Page.navigate", {"url": "http://x/价"}) == 9
        assert D._cdp(ws, 9, "Page.enable", {}) == 10
    finally:
        ws.close()
    texts = [f.text for f in peer.frames()]
    assert texts == ['{"id": 7, "method": "Network.enable", "params": {}}',
                     '{"id": 8, "method": "Page.navigate", "params": {"url": "http://x/\\u4ef7"}}',
                     '{"id": 9, "method": "Page.enable", "params": {}}']
    conn = peer.connections[0]
    assert conn.header("Origin") is None and peer.origin_refusals == 0


@pytest.mark.parametrize("script", [
    {"events_first": 3},
    {"other_ids_first": 2, "garbage_first": True},
    {"error_answers": True},
])
def test_cdp_skips_what_is_not_its_answer_and_takes_an_error_answer(peer, script):
    for k, v in script.items():
        setattr(peer, k, v)
    ws = D._cdp_connect(peer.page_url(), 5)
    try:
        started = time.monotonic()
        assert D._cdp(ws, 1, "Network.enable", timeout=5) == 2
        assert D._cdp(ws, 2, "Page.enable", timeout=5) == 3
        assert time.monotonic() - started < 3  # ended by the answer, not the deadline
    finally:
        ws.close()


def test_cdp_without_an_answer_ends_at_its_deadline_or_the_receive_limit(peer):
    peer.silent = True
    ws = D._cdp_connect(peer.page_url(), 0.5)
    try:
        started = time.monotonic()
        assert D._cdp(ws, 1, "Network.enable", timeout=8) == 2  # one receive of 0.5 s
        assert 0.4 < time.monotonic() - started < 3
    finally:
        ws.close()
    ws = D._cdp_connect(peer.page_url(), 5)
    try:
        started = time.monotonic()
        assert D._cdp(ws, 1, "Network.enable", timeout=0.3) == 2
        assert time.monotonic() - started < 6
    finally:
        ws.close()


def test_a_non_object_frame_raises(peer):
    peer.non_object = True
    ws = D._cdp_connect(peer.page_url(), 5)
    try:
        with pytest.raises(Exception, match="not an object"):
            D._cdp(ws, 1, "Network.enable")
    finally:
        ws.close()


@pytest.mark.parametrize("pairs, expected", [
    (0, [(1, "Network.enable"), (2, "Storage.getCookies"), (3, "Page.enable"), (4, "Page.navigate")]),
    (30, [(1, "Network.enable"), (2, "Storage.getCookies"), (3, "Network.setCookies"), (4, "Page.enable"),
          (5, "Page.navigate")]),
    (31, [(1, "Network.enable"), (2, "Storage.getCookies"), (3, "Network.setCookies"), (4, "Network.setCookies"),
          (5, "Page.enable"), (6, "Page.navigate")]),
])
def test_injection_sends_cookies_in_chunks_of_sixty(peer, pairs, expected):
    cookie = "; ".join(f"k{i}=v{i}" for i in range(pairs))
    D._open_with_cookie(peer.page_url(), cookie, "http://www.goofish.com/im")
    assert methods(peer) == expected
    chunks = [len(c["params"]["cookies"]) for c in peer.commands() if c["method"] == "Network.setCookies"]
    assert chunks == ([] if pairs == 0 else [60] if pairs == 30 else [60, 2])
    assert peer.commands()[-1]["params"] == {"url": "http://www.goofish.com/im"}
    assert peer.wait_closed(peer.connections[0], 5) is None


def test_injection_first_clears_what_the_browser_holds_on_the_platforms_domains(peer):
    """The profile is shared: another login's cookies on the three domains go
    before the seed is set; other sites' cookies stay."""
    peer.cookies = [
        {"name": "unb", "value": "3300999", "domain": ".tmall.com", "path": "/"},
        {"name": "sid", "value": "x", "domain": ".example.com", "path": "/"},
        {"name": "cookie2", "value": "old", "domain": "www.goofish.com", "path": "/im"},
        {"name": "t", "value": "1", "domain": ".TAOBAO.com", "path": "/"},
        "not a cookie",
        {"name": "h", "value": "1", "domain": "", "path": "/"},
    ]
    D._open_with_cookie(peer.page_url(), "unb=2200123", "http://www.goofish.com/im")
    assert methods(peer) == [(1, "Network.enable"), (2, "Storage.getCookies"), (3, "Network.deleteCookies"),
                             (4, "Network.deleteCookies"), (5, "Network.deleteCookies"), (6, "Network.setCookies"),
                             (7, "Page.enable"), (8, "Page.navigate")]
    deleted = [c["params"] for c in peer.commands() if c["method"] == "Network.deleteCookies"]
    assert deleted == [{"name": "unb", "domain": ".tmall.com", "path": "/"},
                       {"name": "cookie2", "domain": "www.goofish.com", "path": "/im"},
                       {"name": "t", "domain": ".TAOBAO.com", "path": "/"}]


def test_injection_goes_on_when_the_browser_closes_the_channel(peer):
    peer.close_after = 1
    started = time.monotonic()
    D._open_with_cookie(peer.page_url(), "a=1", "http://www.goofish.com/im")
    assert time.monotonic() - started < 5
    full = ["Network.enable", "Storage.getCookies", "Network.setCookies", "Page.enable", "Page.navigate"]
    # what reached the peer before its close (an unanswered cookie read is asked once more the older way)
    got = [method for _, method in methods(peer) if method != "Network.getAllCookies"]
    assert got == full[:len(got)] and got[0] == full[0]


def test_injection_fails_before_any_command_when_the_handshake_is_refused(peer):
    peer.handshake_status = 500
    with pytest.raises(Exception):
        D._open_with_cookie(peer.page_url(), "a=1", "http://www.goofish.com/im")
    assert peer.commands() == []


def test_cookie_list_table():
    cl = D._cookie_list
    assert cl("a=1; b=2") == [
        {"name": "a", "value": "1", "domain": ".goofish.com", "path": "/"},
        {"name": "a", "value": "1", "domain": ".taobao.com", "path": "/"},
        {"name": "b", "value": "2", "domain": ".goofish.com", "path": "/"},
        {"name": "b", "value": "2", "domain": ".taobao.com", "path": "/"}]
    cases = {"a=1=2": [("a", "1=2")], "  a  =  1  ": [("a", "1")], "a=": [("a", "")], "=x; =; nothing;;": [],
             "a=1; a=2": [("a", "1"), ("a", "2")], "": []}
    for text, pairs in cases.items():
        got = [(c["name"], c["value"]) for c in cl(text)][::2]
        assert got == pairs, text
    assert cl(None) == [] and cl() == []


def test_build_cookie_str_table():
    b = D._build_cookie_str
    assert b([{"domain": ".goofish.com", "name": "unb", "value": "1"}, {"domain": "x", "name": "k", "value": "v"},
              {"domain": ".taobao.com", "name": "unb", "value": "2"}]) == "unb=2"
    assert b([{"domain": "EVIL.example", "name": "a", "value": "1"}, {"domain": "", "name": "b", "value": "2"},
              {"name": "c", "value": "3"}, {"domain": ".tmall.com", "name": "", "value": "4"},
              {"domain": "a.tmall.com", "name": "e", "value": ""}, 5, "x",
              {"domain": "notgoofish.com", "name": "f", "value": "6"}]) == "b=2; c=3; f=6"
    assert b([]) == "" and b(None) == ""


def test_usable_needs_both_markers_before_any_request():
    for text in ("", "unb=1", "_m_h5_tk=x", "a=1"):
        assert D._usable(text) is False


def test_read_cookies_table(peer):
    peer.events_first = 2
    peer.cookies = [{"domain": ".goofish.com", "name": "unb", "value": "9", "path": "/"},
                    {"domain": ".taobao.com", "name": "t", "value": "1"}]
    assert D._read_cookies(peer.port) == "unb=9; t=1"
    assert peer.commands()[-1] == {"id": 1, "method": "Storage.getCookies"}
    peer.result_without_cookies = True
    assert D._read_cookies(peer.port) == ""
    peer.result_without_cookies = False
    peer.error_answers = True
    assert D._read_cookies(peer.port) == ""
    peer.error_answers = False
    for version in ({"Browser": "x"}, {"webSocketDebuggerUrl": ""},
                    {"webSocketDebuggerUrl": f"ws://203.0.113.9:{peer.port}/devtools/browser/b"},
                    {"webSocketDebuggerUrl": f"ws://127.0.0.1:{peer.port + 1}/devtools/browser/b"},
                    "not json", [1, 2]):
        peer.version = version
        assert D._read_cookies(peer.port) == "", version
    assert len(peer.connections) == 3  # none opened for the refused addresses


def test_read_cookies_from_a_port_nobody_listens_on():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    assert D._read_cookies(port) == ""


def test_read_cookies_without_an_answer_gives_up(peer):
    peer.silent = True
    started = time.monotonic()
    assert D._read_cookies(peer.port) == ""
    assert time.monotonic() - started < 12


def test_page_target_and_login_page_tables(peer):
    page = peer.page_url()
    peer.targets = [{"type": "service_worker", "url": "x", "webSocketDebuggerUrl": page + "0"},
                    {"type": "page", "url": "https://passport.goofish.com/mini_login.htm", "webSocketDebuggerUrl": ""},
                    {"type": "page", "url": "https://www.goofish.com/im", "webSocketDebuggerUrl": page},
                    {"type": "page", "url": "", "webSocketDebuggerUrl": page + "2"}]
    assert D._wait_page_target(peer.port, 2) == page
    assert D._looks_like_login(peer.port) is True
    for targets, login in [
        ([{"type": "page", "url": "https://www.goofish.com/im"}], False),
        ([{"type": "page", "url": "HTTPS://X.example/LOGIN?x"}], True),
        ([{"type": "iframe", "url": "https://login.taobao.com/x"}], False),
        ([{"type": "page", "url": None}, {"type": "page"}], False),
        ({"not": "a list"}, False),
    ]:
        peer.targets = targets
        assert D._looks_like_login(peer.port) is login, targets
    peer.targets = [{"type": "page", "url": "about:blank",
                     "webSocketDebuggerUrl": f"ws://198.51.100.7:{peer.port}/devtools/page/1"}]
    started = time.monotonic()
    assert D._wait_page_target(peer.port, 1.0) == ""
    assert time.monotonic() - started < 4
    peer.targets = [3]
    with pytest.raises(Exception):
        D._wait_page_target(peer.port, 2)
    with pytest.raises(Exception):
        D._looks_like_login(peer.port)


def test_pick_port_skips_the_ports_this_test_holds():
    held = []
    try:
        for _ in range(50):
            first = socket.socket()
            first.bind(("127.0.0.1", 0))
            start = first.getsockname()[1]
            second = socket.socket()
            try:
                second.bind(("127.0.0.1", start + 1))
            except OSError:
                first.close()
                second.close()
                continue
            held = [first, second]
            break
        assert held, "no two neighbouring ports were free"
        for s in held:
            s.listen()
        assert D._pick_port(start) == start + 2
        assert D._pick_port(start + 1) == start + 2
        held[0].close()
        assert D._pick_port(start) == start
    finally:
        for s in held:
            s.close()
