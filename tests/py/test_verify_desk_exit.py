"""The interpreter's exit while a verification waits for the user in a real
headless Chromium, without a cancel: the exit hook cancels the run and ends
its browser, and the process exits with status 0."""
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import pytest

from test_verify_desk_run import CHROMIUM, holders

HERE = pathlib.Path(__file__).resolve().parent

CHILD = textwrap.dedent(r"""
    import os, sys, time
    from fakes.market import FakeMarket
    from fakes.im_server import FakeImServer
    from fakes.web_login import WebLogin
    from test_verify_desk_run import SEED, USER, browser_script, free_port_window

    tmp = sys.argv[1]
    import paths
    paths.set_base_dir(tmp)   # the host's folder: the shop's lock lives there, never in the checkout
    market = FakeMarket().__enter__()
    im = FakeImServer().__enter__()
    im.serve_tokens(market)
    WebLogin(market).gate_tokens()
    os.environ.update(im.client_env(market.client_env()))
    os.environ.pop("STALLHAND_EXTRA_CA_FILE", None)
    os.environ["STALLHAND_DEVTOOLS_PORT"] = str(free_port_window())
    os.environ["STALLHAND_BROWSER"] = browser_script(tmp, os.path.join(tmp, "argv.log"))

    from app import account_hub as ah
    from app import verify_desk as vd
    from config_store import ConfigStore

    store = ConfigStore({"accounts": [{"id": "a", "name": "A", "cookie": SEED, "user_id": USER}]})
    hub = ah.AccountHub(store)
    hub.load_all()
    desk = vd.init_verify_desk(store, hub, tmp)
    desk.start("a")
    deadline = time.monotonic() + 40
    while desk.status()["stage"] != "need_login" and time.monotonic() < deadline:
        time.sleep(0.05)
    print("stage", desk.status()["stage"], flush=True)
""")


@pytest.mark.skipif(not CHROMIUM, reason="no Chromium installed")
def test_exit_during_a_run_ends_its_browser(tmp_path):
    env = dict(os.environ)
    root = HERE.parent.parent
    env["PYTHONPATH"] = os.pathsep.join([str(HERE / "host"), str(HERE), str(root), env.get("PYTHONPATH", "")])
    env["STALLHAND_LOG_FILE"] = str(tmp_path / "core.log")
    env["STALLHAND_TIME_SCALE"] = "10"
    profile = str(tmp_path / "data" / "edge_profile")
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], env=env, capture_output=True, text=True,
                              timeout=90)
        assert done.returncode == 0 and "stage need_login" in done.stdout, (done.stdout, done.stderr[-3000:])
        deadline = time.monotonic() + 10
        while holders(profile) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert holders(profile) == []
    finally:
        for pid in holders(profile):
            os.kill(pid, 9)
