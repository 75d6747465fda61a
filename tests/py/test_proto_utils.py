"""app.proto_utils as the host sees it, with CPython as the reference where the
system's behaviour is defined by the host runtime's own forms."""
import base64
import hashlib
import json
import math
import re
import struct

import pytest

from app import proto_utils as pu


def b64(raw: bytes) -> str:
    return base64.b64encode(raw).decode()


# ---------------------------------------------------------------- constants --

def test_constants():
    assert pu.APP_KEY == "51726093"
    assert pu.WS_APP_KEY == "7c0f52ab16e3d84f90b2c5a7e18d6f03"


# ---------------------------------------------------------------- signature --

@pytest.mark.parametrize("t, token, data", [
    ("1700000000000", "5f3a", '{"itemId":"1"}'),
    ("1", "", "d"),
    (1700000000000, "tok", "中文数据"),
])
def test_sign_is_md5_of_joined_text(t, token, data):
    expected = hashlib.md5(f"{token}&{t}&{pu.APP_KEY}&{data}".encode()).hexdigest()
    assert pu.generate_sign(t, token, data) == expected
    assert pu.generate_sign(t=t, token=token, data=data) == expected


# ---------------------------------------------------------------- identifiers --

def test_identifier_layouts():
    for _ in range(50):
        mid = pu.generate_mid()
        assert re.fullmatch(r"\d{14,16} 0", mid)
        assert re.fullmatch(r"-\d{15}", pu.generate_uuid())
        did = pu.generate_device_id("2200123")
        assert re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}-2200123", did)
    assert len(pu.generate_device_id("0")) == 38
    assert pu.generate_device_id(user_id="x").endswith("-x")
    assert pu.generate_device_id("1") != pu.generate_device_id("1")


def test_argument_type_errors():
    with pytest.raises(TypeError):
        pu.generate_device_id(123)
    with pytest.raises(AttributeError):
        pu.trans_cookies(None)
    with pytest.raises(TypeError):
        pu.decrypt(b"gaFhAQ==")


# ---------------------------------------------------------------- cookies --

@pytest.mark.parametrize("text, expected", [
    ("a=1; b=2", {"a": "1", "b": "2"}),
    ("a=1;\n b=2", {"a": "1", "b": "2"}),
    ("x=ab\ncd", {"x": "abcd"}),
    ("k=v=w", {"k": "v=w"}),
    ("a=1; b=2; a=3", {"a": "3", "b": "2"}),
    ("=v; flag; ;k2=", {"k2": ""}),
    (" a = 1 ", {"a": "1"}),
    ("a b=c", {"a b": "c"}),
    ("", {}),
    (" ;; ", {}),
    ("\u3000u=\u00a0v\u2003", {"u": "v"}),
    ("z=\u200bq", {"z": "\u200bq"}),
])
def test_trans_cookies(text, expected):
    got = pu.trans_cookies(text)
    assert got == expected
    assert list(got) == list(expected)  # insertion order, first place kept
    assert pu.trans_cookies(cookies_str=text) == expected


def test_cookie_trim_matches_host_whitespace():
    # every character the host calls white space is trimmed, and no other
    for cp in list(range(0x0, 0x3100)) + [0xFEFF, 0x180E]:
        ch = chr(cp)
        if ch in "\n;=":
            continue
        got = pu.trans_cookies(f"{ch}a=b{ch}")
        expected = {"a": "b"} if ch.isspace() else ({f"{ch}a": f"b{ch}"})
        assert got == expected, hex(cp)


# ---------------------------------------------------------------- decoder --

@pytest.mark.parametrize("hexdata, value", [
    ("7f", 127), ("e0", -32), ("ff", -1), ("80", {}), ("90", []), ("a0", ""),
    ("cf" + "ff" * 8, 18446744073709551615), ("d3" + "80" + "00" * 7, -9223372036854775808),
    ("d1fffe", -2), ("ca3dcccccd", 0.10000000149011612), ("c40168", b"h"), ("c4026869", b"hi"),
    ("a3e4b8ad", "中"), ("a3e28241", "\ufffdA"), ("a3eda080", "\ufffd" * 3), ("a2c0af", "\ufffd\ufffd"),
    ("0102", 1), ("c0", None), ("c3", True),
    ("82a16b01a16b02", {"k": 2}),
    ("8301a161cb3ff0000000000000a162c3a163", {1: "c"}),
])
def test_decoder_values(hexdata, value):
    got = pu.MessagePackDecoder(bytes.fromhex(hexdata)).decode()
    assert got == value and type(got) is type(value)


def test_decoder_merged_key_keeps_first_key_object():
    got = pu.MessagePackDecoder(bytes.fromhex("82 01 a1 61 c3 a1 62")).decode()
    (key,) = got.keys()
    assert type(key) is int and got[key] == "b"


@pytest.mark.parametrize("hexdata, exc, message", [
    ("", ValueError, "Unexpected end of data"),
    ("cd01", ValueError, "Unexpected end of data"),
    ("d9ff61", ValueError, "Unexpected end of data"),
    ("c1", ValueError, "Unknown format byte: 0xc1"),
    ("c7", ValueError, "Unknown format byte: 0xc7"),
    ("d4", ValueError, "Unknown format byte: 0xd4"),
    ("ddffffffff010203", ValueError, "Unexpected end of data"),
    ("819001", TypeError, None),
    ("8190cd01", ValueError, "Unexpected end of data"),
])
def test_decoder_errors(hexdata, exc, message):
    with pytest.raises(exc) as info:
        pu.MessagePackDecoder(bytes.fromhex(hexdata)).decode()
    if message:
        assert str(info.value) == message


def test_decoder_attributes_and_methods():
    data = bytes.fromhex("cd0100 a26869 c0")
    d = pu.MessagePackDecoder(data)
    assert d.data is data and d.pos == 0 and d.length == 7
    assert d.read_byte() == 0xcd
    assert d._read_uint(2) == 256
    assert d.read_byte() == 0xa2 and d.read_string(2) == "hi"
    assert d.pos == 6
    assert d.decode() is None and d.pos == 7
    with pytest.raises(ValueError, match="Unexpected end of data"):
        d.read_byte()
    e = pu.MessagePackDecoder(b"\xff\xfe\x01\x02")
    assert e._read_int(2) == -2 and e.read_bytes(2) == b"\x01\x02"
    f = pu.MessagePackDecoder(bytes.fromhex("01 02 03 04"))
    assert f.decode_array(2) == [1, 2] and f.decode_map(1) == {3: 4}


def test_decoder_depth_is_bounded():
    with pytest.raises(ValueError):
        pu.MessagePackDecoder(b"\x91" * 100000 + b"\x01").decode()


# ---------------------------------------------------------------- decrypt --

ERR1 = "Base64 decode failed: Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4"

@pytest.mark.parametrize("body, expected", [
    ("", '{"text": ""}'),
    ("AA==", "0"),
    ("gaFhAQ==", '{"a": 1}'),
    ("gQEC", '{"1": 2}'),
    ("gQHEAmhp", '{"1": "hi"}'),
    ("xAH/", '"/w=="'),
    ("o+S4rQ==", '"中"'),
    ("e30=", "123"),
    ("w6k=", "true"),
    ("x4A=", '{"text": "\u01c0"}'),
    ("wQ==", '{"hex": "c1", "error": "\'utf-8\' codec can\'t decode byte 0xc1 in position 0: invalid start byte"}'),
    ("A", json.dumps({"error": ERR1, "raw": "A"})),
    ("g a\nF-h_AQ==", '{"a": 1}'),
])
def test_decrypt_table(body, expected):
    assert pu.decrypt(body) == expected
    assert pu.decrypt(data=body) == expected


def test_decrypt_fallback_cuts_and_escapes():
    failing = "A" + "é" * 299
    out = json.loads(pu.decrypt(failing))
    assert out["raw"] == failing[:200]
    assert pu.decrypt(failing).isascii()

    raw = bytes([0xc1]) * 300
    out = json.loads(pu.decrypt(b64(raw)))
    assert out["hex"] == "c1" * 200 and len(out["hex"]) == 400
    assert out["error"] == str(_utf8_error(raw))

    # lone surrogates in the text still give JSON text, escaped as the host would
    assert pu.decrypt("A\ud800") == json.dumps({"error": ERR1, "raw": "A\ud800"})


def _utf8_error(raw):
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return e


@pytest.mark.parametrize("raw", [
    b"\xe2\x82", b"ab\xe2\x82A", b"\xed\xa0\x80", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xf4\x90\x80\x80", b"\xc7\x80\xff",
])
def test_utf8_error_texts_match_host(raw):
    packed = b"\xc1" + raw  # fails in the decoder first
    out = json.loads(pu.decrypt(b64(packed)))
    assert out["error"] == str(_utf8_error(packed))


FLOATS = [0.0, -0.0, 1.0, 0.1, 1 / 3, 1e16, 1e15, 1.5e16, 1e-4, 1e-5, 123456.789, 5e-324, 1.7976931348623157e308,
          2.5, 100.0, 9007199254740993.0, 1e22, 1.2345e-7, float("nan"), float("inf"), float("-inf")]


@pytest.mark.parametrize("value", FLOATS)
def test_float_forms_match_host(value):
    body = b64(b"\xcb" + struct.pack(">d", value))
    assert pu.decrypt(body) == json.dumps(value)
    key = b64(b"\x81\xcb" + struct.pack(">d", value) + b"\x01")
    assert pu.decrypt(key) == json.dumps({value: 1})


STRINGS = ["plain", "quote\" back\\ slash/", "\x00\x01\x1f\x7f", "\n\r\t\b\f", "中文 é", "😀 \U0001F600",
           "\u2028\u2029", "\ufffd", "a" * 300]


@pytest.mark.parametrize("text", STRINGS)
def test_string_forms_match_host(text):
    raw = text.encode()
    packed = b"\xdb" + struct.pack(">I", len(raw)) + raw
    assert pu.decrypt(b64(packed)) == json.dumps(text, ensure_ascii=False)
    # the escaped kinds follow the host's ASCII escaping
    bad = "A" + "".join(c for c in text if not (c.isascii() and (c.isalnum() or c in "+/=")))
    assert pu.decrypt(bad) == json.dumps({"error": ERR1, "raw": bad[:200]})


def test_json_serializer():
    assert pu._json_serializer(b"hi") == "hi"
    assert pu._json_serializer(bytearray(b"\xff")) == "/w=="

    class Rec:
        def __init__(self):
            self.a = 1
    assert pu._json_serializer(Rec()) == {"a": 1}
    assert pu._json_serializer(3.5) == "3.5"
    # it serves as the host's json fallback
    assert json.dumps({"b": b"\xff"}, default=pu._json_serializer) == '{"b": "/w=="}'
