"""Reading multipart/form-data request bodies, for the fakes that take
uploads. Strict: a body that is not well-formed multipart raises ValueError,
so a client that sends a broken body fails the test instead of passing it.
Standard library only.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional


@dataclass
class Part:
    headers: list            # [(name, value)] as sent
    name: Optional[str]      # the form field
    filename: Optional[str]
    content_type: Optional[str]
    data: bytes


def header_params(value: str) -> tuple:
    """'form-data; name="file"; filename="a.png"' -> ("form-data", {...})."""
    head, _, rest = value.partition(";")
    params = {}
    i = 0
    while i < len(rest):
        while i < len(rest) and rest[i] in " ;":
            i += 1
        eq = rest.find("=", i)
        if eq < 0:
            break
        key = rest[i:eq].strip().lower()
        i = eq + 1
        if i < len(rest) and rest[i] == '"':
            i += 1
            out = []
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\" and i + 1 < len(rest):
                    i += 1
                out.append(rest[i])
                i += 1
            i += 1
            val = "".join(out)
        else:
            end = rest.find(";", i)
            end = len(rest) if end < 0 else end
            val = rest[i:end].strip()
            i = end
        # HTML5 form encoding of the three characters a quoted value cannot hold
        params[key] = val.replace("%22", '"').replace("%0D", "\r").replace("%0A", "\n")
    return head.strip().lower(), params


def parse(content_type: str, body: bytes) -> list:
    """The parts of a multipart/form-data body, in order."""
    ctype, params = header_params(content_type or "")
    if ctype != "multipart/form-data" or "boundary" not in params:
        raise ValueError(f"not a multipart body: {content_type!r}")
    delim = b"--" + params["boundary"].encode("latin-1")
    if not body.startswith(delim):
        raise ValueError("body does not start with the boundary")
    parts = []
    pos = len(delim)
    while True:
        if body[pos:pos + 2] == b"--":
            return parts
        if body[pos:pos + 2] != b"\r\n":
            raise ValueError("malformed boundary line")
        pos += 2
        end = body.find(b"\r\n" + delim, pos)
        if end < 0:
            raise ValueError("unterminated part")
        head, sep, data = body[pos:end].partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without a header block")
        headers = []
        for line in head.split(b"\r\n"):
            k, _, v = line.decode("utf-8").partition(":")
            headers.append((k.strip(), v.strip()))
        disp = next((v for k, v in headers if k.lower() == "content-disposition"), "")
        _, dparams = header_params(disp)
        ct = next((v for k, v in headers if k.lower() == "content-type"), None)
        parts.append(Part(headers=headers, name=dparams.get("name"), filename=dparams.get("filename"),
                          content_type=ct, data=data))
        pos = end + 2 + len(delim)


def parts_of(rec) -> list:
    """The parts of a recorded request (`fakes.http_peer.Recorded`)."""
    return parse(rec.header("content-type", ""), rec.body)
