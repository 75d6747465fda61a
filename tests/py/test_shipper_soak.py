"""A brief run of the seeded shop soak (bench/soak_shop.py): a few seeds of
many buyers on one account against the loopback marketplace, the shop in a
process of its own, each run judged against the fakes' records, with the
roads that are on by default and with every road on (returning buyers, a
restart and a kill on the same base directory, a second shipper process);
and the soak's self-check, which plants a shop that delivers nothing and a
key sold twice and needs the judge to catch both. The soak runs in an
interpreter of its own (it sets the core's clock speed); every wait in it is
bounded, and so is each run here; a failing seed is printed for replay."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def soak(*args, timeout=240):
    env = {k: v for k, v in os.environ.items()
           if k not in ("STALLHAND_TIME_SCALE", "STALLHAND_TIME_ORIGIN", "STALLHAND_LOG_FILE")}
    return subprocess.run([sys.executable, str(ROOT / "bench" / "soak_shop.py"), *args], env=env, cwd=str(ROOT),
                          capture_output=True, text=True, timeout=timeout)


def test_a_brief_soak_holds_its_invariants():
    done = soak("--seeds", "3", "--first", "101")
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-3000:]
    assert "3/3 seeds held the invariants" in done.stdout


def test_a_brief_soak_with_every_road_on_holds_its_invariants():
    done = soak("--roads", "all", "--seeds", "2", "--first", "201")
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-3000:]
    assert "2/2 seeds held the invariants" in done.stdout


def test_the_judge_catches_a_shop_that_delivers_nothing_and_a_key_sold_twice():
    done = soak("--self-check")
    assert done.returncode == 0, done.stdout[-6000:] + done.stderr[-3000:]
    assert "self-check: 2/2 known-bad shops caught" in done.stdout
