"""One interpreter-exit hook for the whole process, however many of our
modules are loaded (each module asks for it at load; the first one wins)."""
import os
import pathlib
import subprocess
import sys
import textwrap

import app

HOST_DIR = pathlib.Path(__file__).resolve().parent / "host"
APP_PARENT = pathlib.Path(app.__file__).resolve().parent.parent

CHILD = textwrap.dedent("""
    import atexit, importlib
    before = atexit._ncallbacks()
    for name in ("proto_utils", "cardpool", "item_plans", "reply_rules", "ship_book", "market_apis"):
        importlib.import_module("app." + name)
    print(atexit._ncallbacks() - before)
""")


def test_modules_install_one_exit_hook_between_them(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "STALLHAND_TIME_SCALE"}
    env.update(PYTHONPATH=os.pathsep.join([str(HOST_DIR), str(APP_PARENT)]),
               STALLHAND_LOG_FILE=str(tmp_path / "core.log"), STALLHAND_LOG_QUIET="1")
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1"]
