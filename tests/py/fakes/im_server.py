"""The marketplace's IM gateway: its protocol on the loopback WebSocket
server (`fakes.ws_server`, real RFC 6455 over TCP on 127.0.0.1, plain or TLS).

What it does on top of the server:
- answers the registration ("/reg"), the sync request ("/r/SyncStatus/ackDiff")
  and the heartbeat ("/!") with code 200, echoing the frame's mid; other frames
  (acknowledgements among them) get no answer;
- reads each recorded frame's "lwp" and "headers" (`ImFrame`), and waits for
  frames by their lwp;
- pushes sync packages built from Python values, encoded as the service does:
  each pushed item's "data" is base64 of one MessagePack value, inside
  {"headers": …, "lwp": "/s/para", "body": {"syncPushPackage": {"data": [items]}}};
- accepts at registration only the tokens it was given: those the fake
  gateway issued (`serve_tokens`) or `accept_tokens`; another is refused with
  401. The next registrations, whatever their token, can be refused in the
  forms services use (`refuse_registrations`: a code as a number or as text,
  under the registration's mid, another or none, after other frames), left
  unanswered (`leave_registrations_unanswered`) or accepted and the
  connection closed at once (`close_after_registration`, as the service
  does when the account is in use elsewhere);
- checks by default what the client must send (`IM_CHECKS`): "registration"
  (the nine headers in their order, with their fixed values), "token" (one
  it was given), "frames" (the sync request, heartbeat and send frames in
  their shapes; no other kind of frame) and "acks" (an acknowledgement is
  code 200 and the echoed headers in their order). A request that breaks one
  is answered with code 400 (401 for the token) naming what broke, and every
  breach is kept in `violations`; a test that needs leniency names the check
  (`allow("token")`) until `reset()`.
Closing, dropping, refusing, rejecting the upgrade and going silent are the
server's (`fakes.ws_server.WsServer`).

The client reaches it under the service's real host name: `client_env()`
gives the settings (the IM address and the resolve entry that pins the name to
127.0.0.1).
"""
from __future__ import annotations

import asyncio
import base64
import itertools
import json
import time
from typing import Optional

try:
    from fakes.msgpack_encode import encode as msgpack_encode
    from fakes.ws_server import Connection, Frame, Many, WsServer
except ImportError:  # imported as a sibling module
    from msgpack_encode import encode as msgpack_encode
    from ws_server import Connection, Frame, Many, WsServer

IM_HOST = "wss-goofish.dingtalk.com"
TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"
IM_CHECKS = ("registration", "token", "frames", "acks")
IM_UA = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 "
         "Safari/537.36 DingTalk(2.1.5) OS(Windows/10) Browser(Chrome/133.0.0.0) DingWeb/2.1.5 IMPaaS DingWeb/2.1.5")
REG_HEADERS = (("cache-header", "app-key token ua wv"), ("app-key", None), ("token", None), ("ua", IM_UA),
               ("dt", "j"), ("wv", "im:3,au:3,sy:6"), ("sync", "0,0;0;0;"), ("did", None), ("mid", None))
SYNC_BODY = (("pipeline", "sync"), ("tooLong2Tag", "PNM,1"), ("channel", "sync"), ("topic", "sync"),
             ("highPts", 0), ("pts", None), ("seq", 0), ("timestamp", None))
SEND_MESSAGE_KEYS = ["uuid", "cid", "conversationType", "content", "redPointPolicy", "extension", "ctx", "mtags",
                     "msgReadStatusSetting"]
ACK_HEADER_ORDER = ["mid", "sid", "app-key", "ua", "dt"]

__all__ = ["IM_HOST", "TOKEN_API", "Connection", "FakeImServer", "ImFrame", "b64_json", "b64_msgpack",
           "chat_message", "json_item", "msgpack_item", "trade_reminder", "IM_CHECKS", "frame_breach"]


class ImFrame(Frame):
    """A recorded frame, with the IM protocol's fields of a JSON text frame."""

    @property
    def lwp(self) -> Optional[str]:
        j = self.json
        return j.get("lwp") if isinstance(j, dict) else None

    @property
    def headers(self) -> dict:
        j = self.json
        h = j.get("headers") if isinstance(j, dict) else None
        return h if isinstance(h, dict) else {}


# ---------------------------------------------------------------- pushes --

def b64_msgpack(value) -> str:
    return base64.b64encode(msgpack_encode(value)).decode()


def b64_json(value) -> str:
    return base64.b64encode(json.dumps(value, ensure_ascii=False).encode()).decode()


def msgpack_item(value, **extra) -> dict:
    """A pushed item whose payload is MessagePack, as the service sends messages."""
    return {"bizType": 40, "data": b64_msgpack(value), "objectType": 40000, **extra}


def json_item(value, **extra) -> dict:
    """A pushed item whose payload is base64 of JSON text (the client skips these)."""
    return {"bizType": 370, "data": b64_json(value), "objectType": 40000, **extra}


def chat_message(sender_id: str, text: str, cid: str = "", nickname: str = "", **details) -> dict:
    """A buyer's chat message as the decoder sees it (integer map keys)."""
    envelope = {1: "3890876120935.PNM", 5: int(time.time() * 1000),
                10: {"reminderContent": text, "reminderTitle": nickname, "senderUserId": sender_id, **details}}
    if cid:
        envelope = {2: f"{cid}@goofish", **envelope}
    return {1: envelope}


def trade_reminder(reminder: str, conversation: str, message_id=None, **extra) -> dict:
    """A trade reminder push ("买家已付款", "交易成功", …) of one conversation;
    `message_id` (the service's 13-digit message id, "4") when given."""
    push = {1: f"{conversation}@goofish", 3: {"redReminder": reminder, "redReminderStyle": "1", **extra}}
    if message_id is not None:
        push[4] = message_id
    return push


# ---------------------------------------------------------------- server --

class FakeImServer(WsServer):
    """See the module docstring. `tls`: a `TlsFiles` (fakes.market.make_test_ca) for wss."""

    frame_type = ImFrame
    thread_name = "fake-im"

    def __init__(self, tls=None):
        super().__init__(tls)
        self._mids = itertools.count(1)
        self.accepted_tokens: set = set()            # tokens a registration may carry
        self.lenient: set = set()                    # checks of IM_CHECKS let pass (allow)
        self.violations: list[str] = []              # every breach seen, as "check: what"
        self.issued_tokens: list[str] = []
        self.sid = "fake-sid-1"
        # How the next registrations are answered, one entry each (refuse_registrations, ...).
        self._registrations: list = []

    def reset(self):
        """Forgets connections and frames and restores the default behaviour
        (open connections are dropped)."""
        super().reset()
        with self._cv:
            self.accepted_tokens = set()
            self.issued_tokens.clear()
            self._registrations.clear()
            self.lenient = set()
            self.violations.clear()

    # -- addresses
    @property
    def url(self) -> str:
        return self.url_for(IM_HOST)

    def client_env(self, base: Optional[dict] = None) -> dict:
        """The client's settings for this fake, merged into `base` (e.g. the
        fake gateway's `client_env()`), whose resolve list is kept."""
        env = dict(base or {})
        entry = f"{IM_HOST}:{self.port}:127.0.0.1"
        env["STALLHAND_RESOLVE"] = ",".join(x for x in (env.get("STALLHAND_RESOLVE", ""), entry) if x)
        env["STALLHAND_WS_URL"] = self.url
        return env

    def serve_tokens(self, market, prefix: str = "imtok") -> None:
        """Makes the fake gateway (a `fakes.market.FakeMarket`) issue a fresh
        IM token on every token request, and accepts only the tokens issued so
        far at registration."""
        try:
            from fakes.gateway import success
        except ImportError:  # imported as a sibling module
            from gateway import success

        counter = itertools.count(1)

        def issue(_rec):
            token = f"{prefix}{next(counter):04d}"
            with self._cv:
                self.issued_tokens.append(token)
                self.accepted_tokens.add(token)
            return success({"accessToken": token})

        market.gateway.handle(TOKEN_API, issue)

    # -- strictness
    def allow(self, *checks: str) -> None:
        """Lets frames that break the named checks pass, until reset()."""
        unknown = set(checks) - set(IM_CHECKS)
        if unknown:
            raise ValueError(f"no such check: {sorted(unknown)}")
        with self._cv:
            self.lenient.update(checks)

    def accept_tokens(self, *tokens: str) -> None:
        with self._cv:
            self.accepted_tokens.update(tokens)

    def _breach(self, frame: ImFrame) -> Optional[tuple]:
        """(check, what) of the first strict check the frame breaks, or None."""
        with self._cv:
            lenient = set(self.lenient)
        found = frame_breach(frame.json)
        if found and found[0] not in lenient:
            return found
        j = frame.json
        if "token" not in lenient and isinstance(j, dict) and j.get("lwp") == "/reg":
            token = frame.headers.get("token")
            with self._cv:
                known = token in self.accepted_tokens
            if not known:
                return ("token", f"token {token!r} was never issued")
        return None

    # -- answering registrations otherwise
    def refuse_registrations(self, count: int = 1, code=401, mid: str = "own", first=()) -> None:
        """The next `count` registrations are refused, whatever their token, as
        the service refuses a token it does not know: answered with `code` (a
        number, or text such as "401") under the registration's own mid
        ("own"), another one ("other") or none ("none"), after the frames of
        `first` (a push, say); the socket is kept open."""
        if mid not in ("own", "other", "none"):
            raise ValueError(f"no such mid form: {mid!r}")

        def refuse(conn, reg_mid):
            headers = {"mid": reg_mid} if mid == "own" else {"mid": f"9{reg_mid}"} if mid == "other" else {}
            refusal = {"headers": {**headers, "sid": ""}, "code": code, "body": {"reason": "token invalid"}}
            return Many((*first, refusal))
        self._queue_registrations(count, refuse)

    def leave_registrations_unanswered(self, count: int = 1) -> None:
        """The next `count` registrations get no answer at all (other frames do)."""
        self._queue_registrations(count, lambda conn, reg_mid: None)

    def close_after_registration(self, count: int = 1, code: Optional[int] = None) -> None:
        """The next `count` registrations are accepted, and the server then
        closes the connection at once (a close frame with `code`, or with
        none)."""
        def accept_then_close(conn, reg_mid):
            # Queued behind the answer, which is written before the loop runs it.
            asyncio.get_running_loop().create_task(self._close(conn, code, "", 2.0))
            return self._accepted(reg_mid)
        self._queue_registrations(count, accept_then_close)

    def accept_registrations(self) -> None:
        """Drops the registration answers still pending: the next are accepted."""
        with self._cv:
            self._registrations.clear()

    def _queue_registrations(self, count: int, answer) -> None:
        with self._cv:
            self._registrations.extend([answer] * count)

    def _registration_answer(self, conn: Connection, reg_mid: str):
        with self._cv:
            answer = self._registrations.pop(0) if self._registrations else None
        return answer(conn, reg_mid) if answer else self._accepted(reg_mid)

    def _accepted(self, reg_mid: str) -> dict:
        return {"headers": {"mid": reg_mid, "sid": self.sid}, "code": 200,
                "body": {"unitName": "fake-unit", "cookie": "fake"}}

    # -- observing
    def frames(self, conn: Optional[Connection] = None, lwp: Optional[str] = None, kind: str = "text") -> list:
        return super().frames(conn, kind, None if lwp is None else (lambda f: f.lwp == lwp))

    def open_connections_of(self, user_id: str) -> list:
        """The open connections whose registration named `user_id` (the
        client's device id ends with "-" and its user id)."""
        out = []
        for conn in list(self.connections):
            regs = [f for f in self.frames(conn, "/reg")]
            if not conn.closed and any(f.headers.get("did", "").endswith("-" + user_id) for f in regs):
                out.append(conn)
        return out

    def wait_lwp(self, lwp: str, timeout: float = 10.0, conn: Optional[Connection] = None) -> ImFrame:
        return self.wait_frame(lambda f: f.lwp == lwp, timeout, conn)

    # -- pushing (any thread)
    def push_messages(self, *values, conn: Optional[Connection] = None, headers: Optional[dict] = None) -> dict:
        """One sync push frame carrying each value as a MessagePack item."""
        return self.push_items([msgpack_item(v) for v in values], conn=conn, headers=headers)

    def push_items(self, items: list, conn: Optional[Connection] = None, headers: Optional[dict] = None) -> dict:
        frame = self.push_frame(items, headers)
        self.send_json(frame, conn)
        return frame

    def push_frame(self, items: list, headers: Optional[dict] = None) -> dict:
        """A sync push frame carrying these items, not sent (for `first`)."""
        return {"headers": headers if headers is not None else self.push_headers(),
                "lwp": "/s/para",
                "body": {"syncPushPackage": {"data": items, "hasMore": 0}}}

    def push_headers(self) -> dict:
        return {"mid": f"{next(self._mids)}{int(time.time() * 1000)} 0", "sid": self.sid,
                "app-key": "fake-app-key", "ua": "fake-ua", "dt": "j"}

    # -- answering (the loop thread)
    def answer(self, conn: Connection, frame: ImFrame):
        j = frame.json
        breach = self._breach(frame)
        mid = frame.headers.get("mid", "")
        if breach:
            check, what = breach
            with self._cv:
                self.violations.append(f"{check}: {what}")
            return {"headers": {"mid": mid, "sid": ""}, "code": 401 if check == "token" else 400,
                    "body": {"reason": f"{check}: {what}"}}
        if not isinstance(j, dict) or "lwp" not in j:
            return None  # acknowledgements and anything else get no answer
        lwp = j.get("lwp")
        if lwp == "/reg":
            return self._registration_answer(conn, mid)
        if lwp == "/r/SyncStatus/ackDiff":
            return {"headers": {"mid": mid, "sid": self.sid}, "code": 200, "body": {"hasMore": 0}}
        if lwp == "/!":
            return {"headers": {"mid": mid, "sid": self.sid}, "code": 200}
        return None


# ---------------------------------------------------------------- checks --

def frame_breach(j) -> Optional[tuple]:
    """(check, what) of the first requirement a client frame (parsed JSON)
    breaks, or None; the token is the server's own check."""
    if not isinstance(j, dict):
        return ("frames", "not a JSON object")
    headers = j.get("headers")
    if "lwp" not in j:
        if "code" not in j:
            return ("frames", f"neither a request nor an acknowledgement: {sorted(j)}")
        if list(j) != ["code", "headers"] or j["code"] != 200 or not isinstance(headers, dict):
            return ("acks", f"shape {j!r}")
        keys = list(headers)
        if keys[:2] != ["mid", "sid"] or keys != [k for k in ACK_HEADER_ORDER if k in keys]:
            return ("acks", f"headers {keys}")
        if not isinstance(headers["mid"], str) or not headers["mid"]:
            return ("acks", "no mid")
        return None
    lwp = j["lwp"]
    if not isinstance(headers, dict) or not isinstance(headers.get("mid"), str) or not headers["mid"]:
        return ("frames", f"{lwp}: no mid")
    if lwp == "/reg":
        if list(j) != ["lwp", "headers"] or list(headers) != [k for k, _ in REG_HEADERS]:
            return ("registration", f"headers {list(headers)}")
        for k, fixed in REG_HEADERS:
            if fixed is not None and headers[k] != fixed:
                return ("registration", f"{k}={headers[k]!r}")
        if not (isinstance(headers["app-key"], str) and len(headers["app-key"]) == 32
                and all(c in "0123456789abcdef" for c in headers["app-key"])):
            return ("registration", f"app-key={headers['app-key']!r}")
        if not headers["did"] or not headers["token"]:
            return ("registration", "did or token empty")
        return None
    if list(headers) != ["mid"]:
        return ("frames", f"{lwp}: headers {list(headers)}")
    if lwp == "/!":
        return None if list(j) == ["lwp", "headers"] else ("frames", f"/!: {list(j)}")
    body = j.get("body")
    if list(j) != ["lwp", "headers", "body"] or not isinstance(body, list):
        return ("frames", f"{lwp}: {list(j)}")
    if lwp == "/r/SyncStatus/ackDiff":
        if len(body) != 1 or not isinstance(body[0], dict) or list(body[0]) != [k for k, _ in SYNC_BODY]:
            return ("frames", f"sync body {body!r}")
        for k, fixed in SYNC_BODY:
            if fixed is not None and body[0][k] != fixed:
                return ("frames", f"sync {k}={body[0][k]!r}")
        if body[0]["pts"] != body[0]["timestamp"] * 1000:
            return ("frames", "sync pts is not timestamp * 1000")
        return None
    if lwp == "/r/MessageSend/sendByReceiverScope":
        if len(body) != 2 or not all(isinstance(b, dict) for b in body) or list(body[0]) != SEND_MESSAGE_KEYS:
            return ("frames", f"send body {body!r}"[:200])
        receivers = body[1].get("actualReceivers")
        if list(body[1]) != ["actualReceivers"] or not isinstance(receivers, list) or len(receivers) != 2:
            return ("frames", f"send receivers {body[1]!r}")
        if not str(body[0]["cid"]).endswith("@goofish"):
            return ("frames", f"send cid {body[0]['cid']!r}")
        return None
    return ("frames", f"unknown lwp {lwp!r}")
