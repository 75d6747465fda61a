"""app.scan_login without the network: the cookie text of a login, the QR
image read back pixel by pixel, the manager's record and its views."""
import ctypes
import ctypes.util
import struct
import zlib

import pytest

import app.scan_login as sl

GOOFISH = "goofish.com"
PASSPORT = "passport.goofish.com"


# ---------------------------------------------------------------- cookies --

@pytest.mark.parametrize("jar, text, user_id", [
    # other-group place kept, marketplace value wins, marketplace-only names follow
    ([("cna", "A", "example.com"), ("unb", "42", GOOFISH), ("cna", "B", GOOFISH), ("t", "9", "example.com")],
     "cna=B; t=9; unb=42", "42"),
    # two unb in the marketplace group: the first in the jar wins
    ([("unb", "first", GOOFISH), ("unb", "second", PASSPORT)], "unb=first", "first"),
    # unb only outside the marketplace group is still found
    ([("cookie2", "c", GOOFISH), ("unb", "7", "")], "unb=7; cookie2=c", "7"),
    # an empty marketplace unb: the other group's id, the empty value written
    ([("unb", "42", "example.com"), ("unb", "", GOOFISH)], "unb=", "42"),
    # no value: left out; empty value: name followed by "="
    ([("a", None, GOOFISH), ("b", "", GOOFISH), ("a", "later", GOOFISH)], "b=; a=later", ""),
    # the substring test is case-sensitive and needs a domain
    ([("x", "1", "GOOFISH.com"), ("x", "2", "")], "x=1", ""),
    # values and names go in as they are
    ([("k", " v;=\"q\" ", GOOFISH)], 'k= v;="q" ', ""),
    ([], "", ""),
])
def test_serialize_cookies(jar, text, user_id):
    assert sl._serialize_cookies(jar) == (text, user_id)


def test_serialize_cookies_reads_cookie_objects():
    import http.cookiejar
    c = http.cookiejar.Cookie(0, "unb", "9", None, False, ".goofish.com", True, True, "/", True, False, None,
                              False, None, None, {})
    assert sl._serialize_cookies([c]) == ("unb=9", "9")


# ------------------------------------------------------------------ image --

def png_pixels(data: bytes):
    """(width, height, rows) of a grey 8-bit PNG: chunks, zlib and the five
    filter types undone."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    assert (depth, colour, interlace) == (8, 0, 0)
    raw = zlib.decompress(idat)
    rows, prev = [], bytes(width)
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for x in range(width):
            a = cur[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if kind == 1:
                cur[x] = (cur[x] + a) & 255
            elif kind == 2:
                cur[x] = (cur[x] + b) & 255
            elif kind == 3:
                cur[x] = (cur[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[x] = (cur[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                assert kind == 0
        rows.append(bytes(cur))
        prev = bytes(cur)
    return width, height, rows


def image_of(content):
    url = sl._render_qr_png_b64(content)
    prefix = "data:image/png;base64,"
    assert url.startswith(prefix)
    import base64
    return png_pixels(base64.b64decode(url[len(prefix):], validate=True))


class QRcode(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("width", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]


def reference_matrix(content):
    lib = ctypes.CDLL("libqrencode.so.4")
    lib.QRcode_encodeString.restype = ctypes.POINTER(QRcode)
    lib.QRcode_encodeString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    code = lib.QRcode_encodeString(content.encode(), 5, 0, 2, 1)  # version 5, level L, 8-bit hint, case-sensitive
    w = code.contents.width
    m = [[code.contents.data[y * w + x] & 1 for x in range(w)] for y in range(w)]
    lib.QRcode_free(code)
    return m


def module_matrix(side, rows):
    """The module matrix of an image: every 8x8 block one colour, a white
    2-module quiet zone."""
    assert side % 8 == 0
    n = side // 8 - 4
    for y in range(side):
        for x in range(side):
            if min(x, y) < 16 or max(x, y) >= side - 16:
                assert rows[y][x] == 255, (x, y)
    m = []
    for my in range(n):
        line = []
        for mx in range(n):
            block = {rows[(my + 2) * 8 + dy][(mx + 2) * 8 + dx] for dy in range(8) for dx in range(8)}
            assert len(block) == 1 and block <= {0, 255}, (mx, my, block)
            line.append(1 if block == {0} else 0)
        m.append(line)
    return m


def format_level(m):
    """The error correction bits of the format information beside the
    top-left finder (unmasked); "01" is level L. Checks the BCH code too."""
    bits = 0
    for x, y in [(0, 8), (1, 8), (2, 8), (3, 8), (4, 8), (5, 8), (7, 8), (8, 8), (8, 7),
                 (8, 5), (8, 4), (8, 3), (8, 2), (8, 1), (8, 0)]:
        bits = (bits << 1) | m[y][x]
    fmt = bits ^ 0x5412
    data = fmt >> 10
    rem = data << 10
    for i in range(4, -1, -1):
        if rem & (1 << (i + 10)):
            rem ^= 0x537 << i
    assert (data << 10 | rem) == fmt, "format bits fail their BCH check"
    return fmt >> 13


@pytest.mark.parametrize("content, side, version", [
    ("https://passport.goofish.com/qrcodeCheck.htm?lgToken=abc", 328, 5),
    ("x" * 106, 328, 5),                       # the most 8-bit data version 5-L holds
    ("https://passport.goofish.com/" + "a1B2" * 25, 360, 6),  # too long for 5-L: the encoder grows it
])
def test_image_reads_back_as_the_encoders_matrix(content, side, version):
    width, height, rows = image_of(content)
    assert (width, height) == (side, side)
    m = module_matrix(side, rows)
    assert (len(m) - 17) // 4 == version
    assert m == reference_matrix(content)
    assert format_level(m) == 0b01


def test_content_beyond_the_largest_version_fails():
    with pytest.raises(Exception) as err:
        sl._render_qr_png_b64("x" * 4000)
    assert "过长" in str(err.value)
    assert not isinstance(err.value, sl.QRLoginError)


# ---------------------------------------------------------------- manager --

def test_module_surface():
    assert sl.QRLoginError.__bases__ == (Exception,)
    assert (sl.SESSION_TTL, sl.POLL_INTERVAL) == (300, 1.0)
    assert list(sl.HEADERS) == ["User-Agent", "Accept", "Accept-Language", "Referer", "Origin"]
    assert sl.HEADERS["Referer"] == sl.PASSPORT + "/" and sl.HEADERS["Origin"] == sl.PASSPORT
    assert sl.QUERY_URL == sl.PASSPORT + "/newlogin/qrcode/query.do"
    assert sl.H5_WARMUP_URL.endswith("/h5/mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get/1.0/")


def test_record_before_start_and_cancel():
    m = sl.QRLoginManager(lambda c, u: None)
    assert m.status() == {"status": "idle", "message": "", "qr_image": "", "user_id": ""}
    m.cancel()
    m.cancel()
    assert m.status() == {"status": "idle", "message": "已取消", "qr_image": "", "user_id": ""}
