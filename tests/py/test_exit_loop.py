"""A short run of tools/exit_loop: every core thread that calls the host, in
interpreters that stop it and exit at once, a few rounds of each; no round
may die by a signal, fail or hang. The loop itself runs hundreds of rounds
(see its --help); this bounded run keeps the exit path checked."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def test_every_host_calling_thread_survives_an_exit_right_after_its_stop():
    env = dict(os.environ)
    env.pop("STALLHAND_TIME_SCALE", None)
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "exit_loop"), "--rounds", "3", "--jobs", "3",
                           "--timeout", "60"], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr[-6000:]
