"""Puts the built package (app/) and the fake host modules on the import path,
and loads the fixtures around the loopback fakes (harness/peers.py).

The test CA (fakes/test_ca.py) lives in one folder per run, named by
STALLHAND_TEST_CA_DIR. STALLHAND_APP_ROOT names the folder that holds the built app/ (the checkout
by default); tests/py/host holds the host's modules as this project fakes them.
"""
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
APP_ROOT = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", ROOT)).resolve()

for p in (str(HERE / "host"), str(HERE), str(APP_ROOT)):
    if p not in sys.path:
        sys.path.insert(0, p)

from fakes.core_log import own_log_file  # noqa: E402

own_log_file()  # before any test imports the core: each worker reads its own log

pytest_plugins = ["harness.peers"]

import pytest  # noqa: E402

from fakes import neighbours  # noqa: E402

_ABSENT = object()


@pytest.fixture(autouse=True)
def _base_dir_of_its_own(tmp_path_factory):
    """Every test has a base directory (the host's folder) of its own unless
    it sets one: what the core keeps there (card stocks, the delivery record,
    the shop's lock) never lands in the checkout, and no two tests in
    parallel workers share it."""
    import paths
    paths.set_base_dir(tmp_path_factory.mktemp("base"))
    yield
    # Not none: a core thread that outlives its test (a shipper still
    # confirming) goes on writing, and with none set the host's answer is the
    # working directory, the checkout.
    paths.set_base_dir(tmp_path_factory.mktemp("after"))


@pytest.fixture(autouse=True)
def _neighbour_modules_restored():
    """The shipper's tests replace app.lister and app.reviewer with stand-ins
    or hide them (fakes/neighbours.py); the next test in the same worker sees
    them as they were."""
    names = (neighbours.LISTER_MODULE, neighbours.REVIEWER_MODULE)
    saved = {name: sys.modules.get(name, _ABSENT) for name in names}
    yield
    for name, mod in saved.items():
        if mod is _ABSENT:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = mod


def pytest_configure(config):
    """One test CA for the whole run: its folder is chosen here, before any
    worker or child interpreter starts, so they all inherit it (`.ci/run`
    may have chosen it already)."""
    if os.environ.get("STALLHAND_TEST_CA_DIR"):
        return
    import atexit
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="stallhand-test-ca-")
    os.environ["STALLHAND_TEST_CA_DIR"] = folder
    atexit.register(shutil.rmtree, folder, True)
