"""The push-decoding algorithm written plainly in Python, as the reference the
native decrypt is measured against."""
import base64
import json

_ALPHABET = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")


class Decoder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.length = len(data)

    def read_byte(self):
        if self.pos >= self.length:
            raise ValueError("Unexpected end of data")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def read_bytes(self, n):
        if n > self.length - self.pos:
            raise ValueError("Unexpected end of data")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def uint(self, n):
        return int.from_bytes(self.read_bytes(n), "big")

    def sint(self, n):
        return int.from_bytes(self.read_bytes(n), "big", signed=True)

    def decode(self):
        import struct
        b = self.read_byte()
        if b <= 0x7f:
            return b
        if b <= 0x8f:
            return self.map(b & 0x0f)
        if b <= 0x9f:
            return [self.decode() for _ in range(b & 0x0f)]
        if b <= 0xbf:
            return self.read_bytes(b & 0x1f).decode("utf-8", "replace")
        if b >= 0xe0:
            return b - 256
        if b == 0xc0:
            return None
        if b == 0xc2:
            return False
        if b == 0xc3:
            return True
        if b in (0xc4, 0xc5, 0xc6):
            return bytes(self.read_bytes(self.uint(1 << (b - 0xc4))))
        if b == 0xca:
            return struct.unpack(">f", self.read_bytes(4))[0]
        if b == 0xcb:
            return struct.unpack(">d", self.read_bytes(8))[0]
        if 0xcc <= b <= 0xcf:
            return self.uint(1 << (b - 0xcc))
        if 0xd0 <= b <= 0xd3:
            return self.sint(1 << (b - 0xd0))
        if b in (0xd9, 0xda, 0xdb):
            return self.read_bytes(self.uint(1 << (b - 0xd9))).decode("utf-8", "replace")
        if b in (0xdc, 0xdd):
            return [self.decode() for _ in range(self.uint(2 if b == 0xdc else 4))]
        if b in (0xde, 0xdf):
            return self.map(self.uint(2 if b == 0xde else 4))
        raise ValueError(f"Unknown format byte: 0x{b:02x}")

    def map(self, n):
        out = {}
        for _ in range(n):
            k = self.decode()
            out[k] = self.decode()
        return out


def _default(obj):
    if isinstance(obj, (bytes, bytearray)):
        try:
            return obj.decode("utf-8")
        except UnicodeDecodeError:
            return base64.b64encode(obj).decode()
    return str(obj)


def decrypt(data):
    cleaned = "".join(c for c in data if c in _ALPHABET)
    while len(cleaned) % 4:
        cleaned += "="
    try:
        raw = base64.b64decode(cleaned)
    except Exception as e:
        return json.dumps({"error": f"Base64 decode failed: {e}", "raw": data[:200]})
    try:
        return json.dumps(Decoder(raw).decode(), ensure_ascii=False, default=_default)
    except Exception:
        try:
            return json.dumps({"text": raw.decode("utf-8")}, ensure_ascii=False)
        except Exception as e:
            return json.dumps({"hex": raw.hex()[:400], "error": str(e)})
