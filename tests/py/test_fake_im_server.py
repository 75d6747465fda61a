"""The fake IM gateway and its MessagePack encoder, checked on their own: the
system's tests can only be as right as the peer they talk to."""
import base64
import json
import math
import struct
import time

import pytest

from app import proto_utils as pu
from fakes import msgpack_encode as mp
from fakes.im_server import FakeImServer, chat_message, json_item, msgpack_item, trade_reminder
from fakes.ws_client import MiniWsClient, WsClosed


# ---------------------------------------------------------------- encoder --

ENCODE_CASES = [
    None, True, False, 0, 127, 128, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**64 - 1,
    -1, -32, -33, -128, -129, -32768, -32769, -2**31, -2**31 - 1, -2**63,
    1.5, -0.0, 1e300, "", "a" * 31, "b" * 32, "中" * 100, "c" * 70000,
    b"", b"\x00\xff", b"x" * 300, b"y" * 70000,
    [], list(range(15)), list(range(16)), list(range(70000)),
    {}, {i: i for i in range(15)}, {f"k{i}": i for i in range(16)},
    {1: {2: "9@goofish", 10: {"reminderContent": "你好", "senderUserId": "42"}}, 3: [None, True]},
]


@pytest.mark.parametrize("value", ENCODE_CASES, ids=lambda v: repr(v)[:30])
def test_encoder_matches_the_reference_packer(value):
    msgpack = pytest.importorskip("msgpack")
    assert mp.encode(value) == msgpack.packb(value, use_bin_type=True)


def test_encoder_forms_that_the_decoder_reads():
    # what the client's decoder makes of the encoder's output: integer keys
    # become their digits, bin becomes text, float32 stays a float
    value = {1: "a", 2: [1, -5, 2**64 - 1], "t": b"raw", 3: mp.Float32(0.5), 4: float("inf")}
    decoded = json.loads(pu.decrypt(base64.b64encode(mp.encode(value)).decode()),
                         parse_constant=lambda c: math.inf if c == "Infinity" else c)
    assert decoded == {"1": "a", "2": [1, -5, 2**64 - 1], "t": "raw", "3": 0.5, "4": math.inf}
    assert mp.encode(mp.Raw(b"\xc1")) == b"\xc1"
    with pytest.raises(OverflowError):
        mp.encode(2**64)
    with pytest.raises(TypeError):
        mp.encode(object())


# ---------------------------------------------------------------- server --

@pytest.fixture
def im():
    with FakeImServer() as fake:
        yield fake


def connect(im, **kw):
    client = MiniWsClient(im.port, **kw)
    assert client.status == 101
    return client


def test_answers_registration_sync_and_heartbeat_and_records_frames(im):
    im.allow("registration", "token", "frames", "acks")   # bare frames: the answers are the subject
    c = connect(im, path="/?x=1", headers=[("Origin", "https://www.goofish.com")])
    try:
        for lwp in ("/reg", "/r/SyncStatus/ackDiff", "/!"):
            c.send_json({"lwp": lwp, "headers": {"mid": f"m-{lwp}"}})
            answer = c.read_json()
            assert answer["code"] == 200
            assert answer["headers"] == {"mid": f"m-{lwp}", "sid": im.sid}
        c.send_json({"code": 200, "headers": {"mid": "ack"}})  # an acknowledgement: no answer
        c.send_json({"lwp": "/!", "headers": {"mid": "last"}})
        assert c.read_json()["headers"]["mid"] == "last"
    finally:
        c.close()
    (conn,) = im.wait_connections(1)
    assert conn.path == "/?x=1"
    assert conn.header("origin") == "https://www.goofish.com"
    frames = im.frames(conn)
    assert [f.lwp for f in frames] == ["/reg", "/r/SyncStatus/ackDiff", "/!", None, "/!"]
    assert [f.time for f in frames] == sorted(f.time for f in frames)
    assert frames[3].json == {"code": 200, "headers": {"mid": "ack"}}


def test_registration_with_a_token_it_did_not_issue_is_refused(im):
    im.allow("registration")
    im.accept_tokens("good")
    c = connect(im)
    try:
        c.send_json({"lwp": "/reg", "headers": {"token": "bad", "mid": "1"}})
        assert c.read_json()["code"] == 401
        c.send_json({"lwp": "/reg", "headers": {"token": "good", "mid": "2"}})
        assert c.read_json()["code"] == 200
    finally:
        c.close()


def test_registrations_are_refused_left_unanswered_or_closed_after_as_services_do(im):
    im.allow("registration")
    im.accept_tokens("good")
    push = im.push_frame([msgpack_item(trade_reminder("买家已付款", "55"))])
    im.refuse_registrations(1, code="401", mid="none", first=(push,))
    im.refuse_registrations(1, code=403, mid="other")
    im.leave_registrations_unanswered(1)
    im.close_after_registration(1, code=4001)
    c = connect(im)
    try:
        def register(mid):
            c.send_json({"lwp": "/reg", "headers": {"token": "good", "mid": mid}})

        register("1")                          # a push first, then a refusal under no mid, its code as text
        assert c.read_json() == json.loads(json.dumps(push))
        assert c.read_json() == {"headers": {"sid": ""}, "code": "401", "body": {"reason": "token invalid"}}
        register("2")                          # refused under another mid
        refusal = c.read_json()
        assert refusal["code"] == 403 and refusal["headers"]["mid"] not in ("2", "")
        register("3")                          # no answer: the heartbeat behind it is answered first
        c.send_json({"lwp": "/!", "headers": {"mid": "4"}})
        assert c.read_json() == {"headers": {"mid": "4", "sid": im.sid}, "code": 200}
        register("5")                          # accepted, then the server closes
        answer = c.read_json()
        assert (answer["code"], answer["headers"]["mid"]) == (200, "5")
        assert c.read_frame() == (0x8, struct.pack(">H", 4001))
    finally:
        c.close()
    c = connect(im)
    try:
        c.send_json({"lwp": "/reg", "headers": {"token": "good", "mid": "6"}})
        assert c.read_json()["code"] == 200    # the queue is spent: accepted as usual
    finally:
        c.close()
    im.refuse_registrations(2)
    im.accept_registrations()                  # pending answers dropped
    with pytest.raises(ValueError):
        im.refuse_registrations(mid="yours")


def _client_frames():
    """The frames the client sends, as the IM service takes them."""
    from fakes import im_server
    reg = {"lwp": "/reg", "headers": {k: (v if v is not None else "") for k, v in im_server.REG_HEADERS}}
    reg["headers"].update({"app-key": "0" * 32, "token": "tok-1", "did": "DID-1", "mid": "1 0"})
    sync = {"lwp": "/r/SyncStatus/ackDiff", "headers": {"mid": "2 0"},
            "body": [{"pipeline": "sync", "tooLong2Tag": "PNM,1", "channel": "sync", "topic": "sync", "highPts": 0,
                      "pts": 1700000000000000, "seq": 0, "timestamp": 1700000000000}]}
    beat = {"lwp": "/!", "headers": {"mid": "3 0"}}
    send = {"lwp": "/r/MessageSend/sendByReceiverScope", "headers": {"mid": "4 0"},
            "body": [dict.fromkeys(im_server.SEND_MESSAGE_KEYS, 0) | {"cid": "5566@goofish"},
                     {"actualReceivers": ["777@goofish", "1@goofish"]}]}
    ack = {"code": 200, "headers": {"mid": "p-1 0", "sid": "s", "app-key": "k", "dt": "j"}}
    return {"reg": reg, "sync": sync, "beat": beat, "send": send, "ack": ack}


def _broken(name, change):
    frames = _client_frames()
    change(frames[name])
    return frames[name]


@pytest.mark.parametrize("check, frame", [
    ("registration", _broken("reg", lambda f: f["headers"].pop("wv"))),
    ("registration", _broken("reg", lambda f: f["headers"].update(dt="x"))),
    ("registration", _broken("reg", lambda f: f["headers"].update({"app-key": "ABC"}))),
    ("token", _broken("reg", lambda f: f["headers"].update(token="never-issued"))),
    ("frames", _broken("sync", lambda f: f["body"][0].update(pts=1))),
    ("frames", _broken("beat", lambda f: f["headers"].update(x=1))),
    ("frames", _broken("send", lambda f: f["body"][0].update(cid="5566"))),
    ("frames", {"lwp": "/r/Unknown", "headers": {"mid": "9 0"}, "body": []}),
    ("acks", _broken("ack", lambda f: f.update(code=201))),
    ("acks", _broken("ack", lambda f: f.update(headers={"sid": "s", "mid": "m"}))),
])
def test_frames_that_break_a_requirement_are_refused(im, check, frame):
    im.accept_tokens("tok-1")
    c = connect(im)
    try:
        for good in _client_frames().values():
            c.send_json(good)
        c.send_json(frame)
        answer = c.read_json()
        while answer.get("code") == 200:      # the answers to the good frames
            answer = c.read_json()
        assert answer["code"] == (401 if check == "token" else 400)
        assert answer["body"]["reason"].startswith(f"{check}: ")
        assert len(im.violations) == 1 and im.violations[0].startswith(f"{check}: ")
        im.allow(check)                        # leniency, asked for by name
        c.send_json(frame)
        c.send_json({"lwp": "/!", "headers": {"mid": "after 0"}})
        answer = c.read_json()
        while answer["headers"].get("mid") != "after 0":
            assert answer["code"] == 200
            answer = c.read_json()
        assert len(im.violations) == 1
    finally:
        c.close()
    im.reset()
    assert im.lenient == set() and im.violations == [] and im.accepted_tokens == set()


def test_pushes_carry_msgpack_items_that_decode_to_the_values(im):
    c = connect(im)
    try:
        im.wait_connections(1)
        chat = chat_message("2201", "还在吗", cid="55", nickname="买家")
        trade = trade_reminder("买家已付款", "55")
        sent = im.push_items([msgpack_item(chat), json_item({"plain": 1}), msgpack_item(trade)])
        frame = c.read_json()
        assert frame == json.loads(json.dumps(sent))
        assert set(frame["headers"]) == {"mid", "sid", "app-key", "ua", "dt"}
        items = frame["body"]["syncPushPackage"]["data"]
        assert json.loads(pu.decrypt(items[0]["data"]))["1"]["10"] == {
            "reminderContent": "还在吗", "reminderTitle": "买家", "senderUserId": "2201"}
        assert json.loads(pu.decrypt(items[0]["data"]))["1"]["2"] == "55@goofish"
        assert json.loads(base64.b64decode(items[1]["data"])) == {"plain": 1}
        assert json.loads(pu.decrypt(items[2]["data"]))["3"]["redReminder"] == "买家已付款"
    finally:
        c.close()


def test_reassembles_fragments_and_refuses_unmasked_frames(im):
    c = connect(im)
    try:
        c.send_frame(0x1, b'{"lwp": "/!", ', fin=False)
        c.send_frame(0x0, '"headers": {"mid": "分片"}}'.encode(), fin=True)
        assert c.read_json()["headers"]["mid"] == "分片"
        (conn,) = im.wait_connections(1)
        assert im.frames(conn)[0].fragments == 2
        c.send_frame(0x1, b"{}", masked=False)
        with pytest.raises(WsClosed) as closed:
            c.read_json()
        assert closed.value.code == 1002
    finally:
        c.close()


@pytest.mark.parametrize("how, expected", [
    (lambda im: im.close(4001, "bye"), (0x8, struct.pack(">H", 4001) + b"bye")),
    (lambda im: im.close(), (0x8, b"")),
    (lambda im: im.drop(), ConnectionError),
])
def test_ends_connections_with_and_without_a_close_frame(im, how, expected):
    c = connect(im)
    try:
        (conn,) = im.wait_connections(1)
        how(im)
        if expected is ConnectionError:
            with pytest.raises((ConnectionError, OSError)):
                c.read_frame()
        else:
            assert c.read_frame() == expected
        im.wait_closed(conn)
    finally:
        c.close()


def test_refuses_rejects_and_falls_silent(im):
    im.refuse(True)
    with pytest.raises(ConnectionRefusedError):
        MiniWsClient(im.port)
    im.refuse(False)
    im.handshake_status = 503
    assert MiniWsClient(im.port).status == 503
    im.handshake_status = None

    c = connect(im)
    try:
        im.silent = True
        c.send_json({"lwp": "/!", "headers": {"mid": "quiet"}})
        im.wait_frame(lambda f: f.headers.get("mid") == "quiet")
        c.sock.settimeout(0.3)
        with pytest.raises(OSError):  # socket.timeout: nothing comes back
            c.read_frame()
    finally:
        c.close()
    assert len(im.connections) == 1  # the refused and rejected attempts left no connection


def test_serves_tokens_through_the_fake_gateway(monkeypatch):
    from fakes.market import FakeMarket
    import urllib.request

    with FakeMarket() as market, FakeImServer() as im:
        im.serve_tokens(market)
        market.gateway.allow("frame", "sign", "form", "headers")   # a bare request, not the client's
        env = im.client_env(market.client_env())
        assert env["STALLHAND_WS_URL"] == f"ws://wss-goofish.dingtalk.com:{im.port}/"
        assert env["STALLHAND_RESOLVE"].endswith(f",wss-goofish.dingtalk.com:{im.port}:127.0.0.1")
        url = f"http://127.0.0.1:{market.port}/h5/mtop.taobao.idlemessage.pc.login.token/1.0/?api=" \
              "mtop.taobao.idlemessage.pc.login.token"
        with urllib.request.urlopen(urllib.request.Request(url, data=b"data=%7B%7D",
                                                           headers={"Host": "h5api.m.goofish.com"})) as r:
            answer = json.loads(r.read())
        assert answer["data"]["accessToken"] == im.issued_tokens[-1]
        assert im.accepted_tokens == set(im.issued_tokens)
