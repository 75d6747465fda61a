"""Imported first by the benchmarks that drive the shop on its loopback
peers: puts the test fakes, the fake host and the built modules on sys.path.
STALLHAND_APP_ROOT names another folder holding app/ (an ASan build, say)."""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
APP_ROOT = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", ROOT)).resolve()
for p in (str(ROOT / "tests" / "py" / "host"), str(ROOT / "tests" / "py"), str(APP_ROOT)):
    if p not in sys.path:
        sys.path.insert(0, p)
