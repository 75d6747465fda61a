"""What a Python programmer would reach for: base64 + msgpack's C extension +
json.dumps. Runs under the Python that has python3-msgpack; prints timings."""
import base64
import json
import sys
import timeit

import msgpack

import sync_payloads


def decrypt(data):
    raw = base64.b64decode(data)
    value = msgpack.unpackb(raw, raw=False, strict_map_key=False)
    return json.dumps(value, ensure_ascii=False, default=str)


def main():
    number = int(sys.argv[1])
    out = {"python": sys.version.split()[0], "cext": msgpack.Unpacker.__module__}
    for name, body in sync_payloads.bodies().items():
        decrypt(body)
        out[name] = min(timeit.repeat(lambda: decrypt(body), number=number, repeat=5)) / number
    print(json.dumps(out))


if __name__ == "__main__":
    main()
