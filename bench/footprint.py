"""What the footprint benchmarks share: the fakes they start in a child
process (so the fakes' own threads and memory stay out of the figures), and
this process's memory and thread readings from /proc."""
import pathlib

# Run as `python -c FAKES <tests/py folder>`: starts the fake gateway and IM
# server, prints the client settings as one JSON line, serves until stdin ends.
FAKES = r"""
import json, sys
sys.path[:0] = [sys.argv[1], sys.argv[1] + "/host"]
from fakes.im_server import FakeImServer
from fakes.market import FakeMarket
market = FakeMarket().start()
im = FakeImServer().start()
im.serve_tokens(market)
print(json.dumps(im.client_env(market.client_env())), flush=True)
sys.stdin.read()
"""


def status(field):
    """A field of /proc/self/status in its unit (kB for VmRSS), 0 when absent."""
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def threads():
    return len(list(pathlib.Path("/proc/self/task").iterdir()))
