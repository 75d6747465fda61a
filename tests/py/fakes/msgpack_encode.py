"""A small MessagePack encoder (the published format), enough to build the IM
service's sync pushes from Python values.

Values: None, bool, int (-2**63 .. 2**64-1), float (float64, or float32 through
`Float32`), str, bytes/bytearray (bin), list/tuple (array), dict (map, in its
own order, keys of any encodable kind), and `Raw` for bytes that are spliced
in unchanged (to build broken or unusual input). Each value takes the
smallest form the format allows, as the real encoders do.
"""
from __future__ import annotations

import struct


class Raw:
    """Bytes placed into the output as they are."""

    def __init__(self, data: bytes):
        self.data = bytes(data)


class Float32(float):
    """A float written in the 32-bit form (0xca)."""


def encode(value) -> bytes:
    out = bytearray()
    _encode(value, out, 0)
    return bytes(out)


def _encode(v, out: bytearray, depth: int):
    if depth > 1000:
        raise ValueError("value nested too deeply")
    if isinstance(v, Raw):
        out += v.data
    elif v is None:
        out.append(0xC0)
    elif v is True:
        out.append(0xC3)
    elif v is False:
        out.append(0xC2)
    elif isinstance(v, int):
        _int(v, out)
    elif isinstance(v, Float32):
        out.append(0xCA)
        out += struct.pack(">f", v)
    elif isinstance(v, float):
        out.append(0xCB)
        out += struct.pack(">d", v)
    elif isinstance(v, str):
        data = v.encode("utf-8", "surrogatepass")
        n = len(data)
        if n < 32:
            out.append(0xA0 | n)
        elif n < 0x100:
            out += bytes((0xD9, n))
        elif n < 0x10000:
            out.append(0xDA)
            out += struct.pack(">H", n)
        else:
            out.append(0xDB)
            out += struct.pack(">I", n)
        out += data
    elif isinstance(v, (bytes, bytearray, memoryview)):
        data = bytes(v)
        n = len(data)
        if n < 0x100:
            out += bytes((0xC4, n))
        elif n < 0x10000:
            out.append(0xC5)
            out += struct.pack(">H", n)
        else:
            out.append(0xC6)
            out += struct.pack(">I", n)
        out += data
    elif isinstance(v, (list, tuple)):
        _header(len(v), out, 0x90, 0xDC, 0xDD)
        for item in v:
            _encode(item, out, depth + 1)
    elif isinstance(v, dict):
        _header(len(v), out, 0x80, 0xDE, 0xDF)
        for key, item in v.items():
            _encode(key, out, depth + 1)
            _encode(item, out, depth + 1)
    else:
        raise TypeError(f"cannot encode {type(v).__name__}")


def _header(n: int, out: bytearray, fix: int, c16: int, c32: int):
    if n < 16:
        out.append(fix | n)
    elif n < 0x10000:
        out.append(c16)
        out += struct.pack(">H", n)
    else:
        out.append(c32)
        out += struct.pack(">I", n)


def _int(v: int, out: bytearray):
    if 0 <= v < 0x80:
        out.append(v)
    elif -32 <= v < 0:
        out.append(v & 0xFF)
    elif 0 <= v < 0x100:
        out += bytes((0xCC, v))
    elif 0 <= v < 0x10000:
        out.append(0xCD)
        out += struct.pack(">H", v)
    elif 0 <= v < 0x100000000:
        out.append(0xCE)
        out += struct.pack(">I", v)
    elif 0 <= v < 0x10000000000000000:
        out.append(0xCF)
        out += struct.pack(">Q", v)
    elif -0x80 <= v < 0:
        out.append(0xD0)
        out += struct.pack(">b", v)
    elif -0x8000 <= v < 0:
        out.append(0xD1)
        out += struct.pack(">h", v)
    elif -0x80000000 <= v < 0:
        out.append(0xD2)
        out += struct.pack(">i", v)
    elif -0x8000000000000000 <= v < 0:
        out.append(0xD3)
        out += struct.pack(">q", v)
    else:
        raise OverflowError(f"integer out of MessagePack range: {v}")
