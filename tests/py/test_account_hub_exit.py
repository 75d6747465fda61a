"""The interpreter's exit with ten accounts of one hub connected and no
stop_all: the exit hook ends every client, and the process exits with status
0, round after round. Each round is an interpreter of its own."""
import os
import pathlib
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).resolve().parent

CHILD = textwrap.dedent(r"""
    import os, sys
    import paths
    paths.set_base_dir(sys.argv[1])   # the host's folder: the shop's lock lives there, never in the checkout
    from fakes.market import FakeMarket
    from fakes.im_server import FakeImServer

    market = FakeMarket().__enter__()
    im = FakeImServer().__enter__()
    im.serve_tokens(market)
    os.environ.update(im.client_env(market.client_env()))
    os.environ.pop("STALLHAND_EXTRA_CA_FILE", None)

    from app import account_hub as ah
    from config_store import ConfigStore

    accounts = [{"id": f"a{i}", "name": f"A{i}",
                 "cookie": f"unb=22{i:05d}; tracknick=t{i}; _m_h5_tk=k{i}_1700000000000; cookie2=c{i}"}
                for i in range(10)]
    hub = ah.AccountHub(ConfigStore({"accounts": accounts}))
    hub.load_all()
    hub.start_all()
    conns = im.wait_connections(10, 20)
    for c in conns:
        im.wait_lwp("/reg", 20, c)
    print("connected", len(conns), flush=True)
""")


def test_exit_with_ten_connected_accounts_twenty_rounds(tmp_path):
    env = dict(os.environ)
    root = HERE.parent.parent
    env["PYTHONPATH"] = os.pathsep.join([str(HERE / "host"), str(HERE), str(root), env.get("PYTHONPATH", "")])
    env["STALLHAND_LOG_FILE"] = str(tmp_path / "core.log")
    for round_ in range(20):
        done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], env=env, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0 and "connected 10" in done.stdout, (round_, done.stdout, done.stderr[-3000:])
