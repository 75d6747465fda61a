"""The chat messages a client sent to the fake IM gateway, decoded.

A send frame ("/r/MessageSend/sendByReceiverScope") carries its message
content as base64 of JSON text; `sent_messages` reads every such frame the
server recorded and returns what a test wants to compare: the conversation,
the receivers, the decoded content (text or picture link) and the frame.
Standard library only.
"""
from __future__ import annotations

import base64
import json
import time
from dataclasses import dataclass
from typing import Optional

SEND_LWP = "/r/MessageSend/sendByReceiverScope"


@dataclass
class SentMessage:
    cid: str                 # as in the frame (with "@goofish")
    receivers: list
    content: dict            # the decoded message content
    frame: object            # the recorded Frame
    text_frame: str          # the frame's text as sent

    @property
    def text(self) -> Optional[str]:
        return self.content.get("text", {}).get("text") if self.content.get("contentType") == 1 else None

    @property
    def image_url(self) -> Optional[str]:
        if self.content.get("contentType") != 2:
            return None
        return self.content["image"]["pics"][0]["url"]


def decode(frame) -> SentMessage:
    doc = json.loads(frame.data)
    message, receivers = doc["body"]
    raw = base64.b64decode(message["content"]["custom"]["data"])
    return SentMessage(cid=message["cid"], receivers=receivers["actualReceivers"], content=json.loads(raw),
                       frame=frame, text_frame=frame.data.decode("ascii"))


def sent_messages(server, conn=None) -> list:
    return [decode(f) for f in server.frames(conn=conn, lwp=SEND_LWP)]


def wait_sent(server, count: int, timeout: float = 10.0, conn=None) -> list:
    """Waits until at least `count` messages were sent; returns them all."""
    deadline = time.monotonic() + timeout
    while True:
        out = sent_messages(server, conn)
        if len(out) >= count or time.monotonic() > deadline:
            return out
        time.sleep(0.01)
