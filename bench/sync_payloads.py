"""Realistic IM sync-push bodies (base64 of MessagePack), shared by the decrypt benchmarks."""
import base64
import struct


def pack(v) -> bytes:
    """A small MessagePack encoder, enough for push-shaped values."""
    if v is None:
        return b"\xc0"
    if v is True:
        return b"\xc3"
    if v is False:
        return b"\xc2"
    if isinstance(v, int):
        if 0 <= v < 128:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack("b", v)
        if 0 <= v < 2**32:
            return b"\xce" + struct.pack(">I", v)
        return b"\xd3" + struct.pack(">q", v)
    if isinstance(v, float):
        return b"\xcb" + struct.pack(">d", v)
    if isinstance(v, str):
        raw = v.encode()
        if len(raw) < 32:
            return bytes([0xa0 | len(raw)]) + raw
        if len(raw) < 256:
            return b"\xd9" + bytes([len(raw)]) + raw
        return b"\xda" + struct.pack(">H", len(raw)) + raw
    if isinstance(v, bytes):
        return b"\xc4" + bytes([len(v)]) + v
    if isinstance(v, list):
        return bytes([0x90 | len(v)]) + b"".join(pack(x) for x in v)
    if isinstance(v, dict):
        head = bytes([0x80 | len(v)]) if len(v) < 16 else b"\xde" + struct.pack(">H", len(v))
        return head + b"".join(pack(k) + pack(x) for k, x in v.items())
    raise TypeError(type(v))


CHAT = {
    1: {
        1: "2219876543210@goofish",
        2: 1,
        3: "3947261581234",
        4: 1,
        5: 1766312345678,
        6: {1: 101, 3: {1: "", 2: "你好，这个还在吗？能便宜一点吗，包邮吗？", 3: "", 4: 1}},
        7: 0,
        8: 1,
        10: {
            "_platform": "android",
            "bizTag": '{"sourceId":"S:1","messageId":"3f2c9a1e0b7d4c6e8f1a2b3c4d5e6f70"}',
            "detailNotice": "你好，这个还在吗？能便宜一点吗，包邮吗？",
            "extJson": '{"quickReply":"1","msgArg1":"","updateKey":"3947261581234:1766312345678"}',
            "reminderContent": "你好，这个还在吗？能便宜一点吗，包邮吗？",
            "reminderNotice": "发来一条新消息",
            "reminderTitle": "买家昵称小王",
            "reminderUrl": "fleamarket://message_chat?itemId=781234567890&peerUserId=2219876543210&sid=3947261581234",
            "senderUserId": "2219876543210",
            "senderUserType": "0",
            "sessionType": "1",
        },
        12: 1,
    },
    2: 1,
    3: {"needPush": "true"},
}

TRADE = {
    1: "3947261581234@goofish",
    2: 2,
    3: {
        "redReminder": "等待卖家发货",
        "redReminderStyle": "1",
        "redReminderStyleArgs": '{"orderId":"4012345678901234567","itemId":"781234567890","status":"WAIT_SELLER_SEND_GOODS"}',
        "needPush": "true",
        "sessionType": "1",
    },
    4: 1766312349999,
    5: [1, 2, 3, 0.5, None, True],
    10: {"reminderContent": "[我已付款，等待你发货]", "reminderTitle": "交易消息", "senderUserId": "2219876543210"},
}


def bodies():
    return {name: base64.b64encode(pack(v)).decode() for name, v in (("chat", CHAT), ("trade", TRADE))}
