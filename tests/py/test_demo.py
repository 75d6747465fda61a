"""tools/demo.py, the demo shop that tools/run ends with, run as a person runs
it: a child process of its own (its own clock speed and log file), bounded in
time, ending with its summary and exit 0."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_demo_shop_runs_to_its_summary():
    env = {k: v for k, v in os.environ.items() if not k.startswith("STALLHAND_") or k == "STALLHAND_APP_ROOT"}
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "demo.py")], env=env, cwd=ROOT,
                          capture_output=True, text=True, timeout=120)
    out = done.stdout
    assert done.returncode == 0, out[-8000:] + done.stderr[-4000:]
    assert "Summary" in out and out.rstrip().endswith("OK")
    folder = out.splitlines()[0].rsplit(" ", 1)[-1]
    assert folder.startswith("/") and not os.path.exists(folder)     # nothing left behind
    for key in ("VIP7-F3KQ-9ZPA-2M4X", "VIP7-H8WN-4RTB-6C1E", "VIP7-J2LD-7YVS-5G3U"):
        assert key not in out                                         # keys are printed masked only
