"""The core's faster test clock read alike by processes started one after
another: with STALLHAND_TIME_ORIGIN each process's scaled wall clock runs
fast from that origin, not from its own first reading (a shop restarted in a
new process would otherwise find its own records from the future). Each
process reads the core's clock through a card stock's save stamp."""
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SCALE = 100.0

READ_CLOCK = """
import json, sys, time
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import paths
paths.set_base_dir(sys.argv[3])
from app import cardpool
before = time.time()
cardpool.add("700000001", "K-CLOCK-0001")
after = time.time()
with open(cardpool.cards_dir() + "/700000001.json", encoding="utf-8") as f:
    print(json.dumps({"before": before, "after": after, "updated": json.load(f)["updated"]}))
"""


def read_core_clock(base, env):
    done = subprocess.run([sys.executable, "-c", READ_CLOCK, str(ROOT), str(ROOT / "tests" / "py" / "host"),
                           str(base)], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_processes_started_apart_read_one_scaled_clock(tmp_path):
    origin = time.time()
    env = {k: v for k, v in os.environ.items() if not k.startswith("STALLHAND_")}
    env.update({"STALLHAND_TIME_SCALE": str(SCALE), "STALLHAND_TIME_ORIGIN": repr(origin),
                "STALLHAND_LOG_QUIET": "1"})
    readings = []
    for n in range(2):
        if n:
            time.sleep(0.5)  # the second process starts later: its own first reading is 50 clock seconds on
        readings.append(read_core_clock(tmp_path / f"p{n}", env))
    for r in readings:
        low = origin + (r["before"] - origin) * SCALE
        high = origin + (r["after"] - origin) * SCALE
        assert low - 1.0 <= r["updated"] <= high + 1.0, (r, low, high)
