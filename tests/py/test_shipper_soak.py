"""A brief run of the seeded shop soak (bench/soak_shop.py): a few seeds of
many buyers on one account against the loopback marketplace, each checked
against the fakes' records. The soak runs in an interpreter of its own (it
sets the core's clock speed); a failing seed is printed for replay."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def test_a_brief_soak_holds_its_invariants(tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("STALLHAND_TIME_SCALE", "STALLHAND_LOG_FILE")}
    done = subprocess.run([sys.executable, str(ROOT / "bench" / "soak_shop.py"), "--seeds", "3", "--first", "101"],
                          env=env, cwd=str(tmp_path), capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-3000:]
    assert "3/3 seeds held the invariants" in done.stdout
