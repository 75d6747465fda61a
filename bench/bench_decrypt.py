"""decrypt of realistic sync pushes: the native module against (a) the same
algorithm in plain Python and (b) base64 + msgpack's C extension + json.dumps.

Run: PYTHONPATH=. $(tools/python) bench/bench_decrypt.py
(b) runs under the system Python, where Debian's python3-msgpack loads.
"""
import json
import os
import pathlib
import subprocess
import sys
import timeit

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))

from app import proto_utils  # noqa: E402

import decrypt_plain  # noqa: E402
import sync_payloads  # noqa: E402

NUMBER = 20000


def per_call(fn, body, number):
    fn(body)
    return min(timeit.repeat(lambda: fn(body), number=number, repeat=5)) / number


def main():
    bodies = sync_payloads.bodies()
    for body in bodies.values():
        assert json.loads(proto_utils.decrypt(body)) == json.loads(decrypt_plain.decrypt(body))

    ours = {n: per_call(proto_utils.decrypt, b, NUMBER) for n, b in bodies.items()}
    plain = {n: per_call(decrypt_plain.decrypt, b, NUMBER // 10) for n, b in bodies.items()}

    cext = None
    system_python = os.environ.get("MSGPACK_PYTHON", "/usr/bin/python3")
    try:
        res = subprocess.run([system_python, str(HERE / "decrypt_msgpack_c.py"), str(NUMBER)], cwd=HERE,
                             capture_output=True, text=True, check=True)
        cext = json.loads(res.stdout)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"(b) not measured: {e}")

    print(f"decrypt, per call (Python {sys.version.split()[0]}; (b) under {cext and cext['python']})")
    print(f"{'payload':<8} {'bytes':>6} {'native':>10} {'(a) plain':>11} {'(b) msgpack-c':>14} {'vs a':>7} {'vs b':>7}")
    for name, body in bodies.items():
        b_time = cext[name] if cext else float("nan")
        print(f"{name:<8} {len(body) * 3 // 4:>6} {ours[name] * 1e6:>8.2f}us {plain[name] * 1e6:>9.2f}us "
              f"{b_time * 1e6:>12.2f}us {plain[name] / ours[name]:>6.1f}x {b_time / ours[name]:>6.1f}x")
    vs_a = plain["chat"] / ours["chat"]
    vs_b = (cext["trade"] if cext else float("nan")) / ours["trade"]
    print(f"targets: chat at least 30x (a): {vs_a:.1f}x {'meets' if vs_a >= 30 else 'MISSES'}; "
          f"trade at least 5x (b): {vs_b:.1f}x {'meets' if vs_b >= 5 else 'MISSES'}")
    print("before (this tree's parent, same machine): chat 5.1 us, 14.6x (a), 1.9x (b); trade 2.0-3.1 us, 2.0-3.1x (b)")


if __name__ == "__main__":
    main()
