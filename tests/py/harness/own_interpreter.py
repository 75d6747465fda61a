"""Cases that need an interpreter of their own.

The core reads its clock speed (STALLHAND_TIME_SCALE) and its log file
(STALLHAND_LOG_FILE) once per process, so a case that needs a speed or a log
of its own runs in a fresh interpreter: pytest on its file, that one case.
A module writes such cases as `case_*` functions (fixtures as usual), marks
the speed with `@scale(n)` where it is not the module's default, imports what
loads the core only `if IN_CHILD:`, and ends with

    test_<name> = run_cases(globals())

which is one test per case, each starting the child, bounding it in time
and reporting its output when it fails.
"""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

CHILD_FLAG = "STALLHAND_OWN_INTERPRETER"
IN_CHILD = os.environ.get(CHILD_FLAG) == "1"


def scale(factor):
    """The clock speed a case runs at."""
    def mark(fn):
        fn.scale = factor
        return fn
    return mark


def own_pid_namespace(fn):
    """The case's interpreter is pid 1 of a private pid namespace with its
    own /proc (as root; skipped otherwise), so the case may steer which pid
    the next process gets (/proc/sys/kernel/ns_last_pid)."""
    fn.argv_prefix = ["unshare", "--pid", "--fork", "--mount-proc"]
    return fn


def run_cases(namespace: dict, default_scale=1, timeout: float = 240):
    """The parametrized test that runs every `case_*` function of the module
    whose globals are `namespace`, each in an interpreter of its own."""
    path = pathlib.Path(namespace["__file__"]).resolve()
    cases = sorted((name, getattr(fn, "scale", default_scale)) for name, fn in namespace.items()
                   if name.startswith("case_") and callable(fn))

    @pytest.mark.parametrize("name, speed", cases, ids=[n[len("case_"):] for n, _ in cases])
    def run_case(name, speed, tmp_path):
        env = {k: v for k, v in os.environ.items() if k not in ("STALLHAND_TIME_SCALE", "STALLHAND_LOG_FILE")}
        env.update({CHILD_FLAG: "1", "STALLHAND_TIME_SCALE": str(speed),
                    "STALLHAND_LOG_FILE": str(tmp_path / "core.log"), "STALLHAND_LOG_QUIET": "1"})
        prefix = getattr(namespace[name], "argv_prefix", [])
        if prefix and (os.geteuid() != 0 or not shutil.which(prefix[0])):
            pytest.skip(f"needs root and {prefix[0]}")
        done = subprocess.run(prefix + [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                               "-o", "python_functions=case_*", f"{path}::{name}"],
                              env=env, cwd=os.getcwd(), capture_output=True, text=True, timeout=timeout)
        assert done.returncode == 0, done.stdout[-8000:] + done.stderr[-4000:]

    return run_case
