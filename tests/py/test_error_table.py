"""The core's errors reach the host as the same Python types whichever of our
modules it imported, and in whichever order: each case runs in a fresh
interpreter that imports only the modules named, in the order named."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import app

HOST_DIR = pathlib.Path(__file__).resolve().parent / "host"
APP_PARENT = pathlib.Path(app.__file__).resolve().parent.parent

# Every probe prints "module.Type: text" of what its call raised.
CHILD = textwrap.dedent("""
    import importlib, json, sys, tempfile
    import paths
    from config_store import ConfigStore

    class StoreDown(Exception):
        pass

    class DownStore(ConfigStore):
        def _check(self, op, arg=None):
            raise StoreDown(f"store down ({op})")

    paths.set_base_dir(tempfile.mkdtemp())
    mods = {name: importlib.import_module("app." + name) for name in sys.argv[1:]}

    def cardpool_json(): mods["cardpool"]._save("123456", {"cards": [b"\\xff"]})
    def rules_json(): mods["reply_rules"].ReplyRules._rules_signature([{"keyword": b"\\xff"}])
    def rules_host(): mods["reply_rules"].ReplyRules(DownStore()).check_reply("A", "x")
    def ship_host(): mods["ship_book"].set_mode(DownStore(), "1234567", "manual")
    def market_risk(): mods["market_apis"].MarketApis._check_risk("RGV587_ERROR::SM")
    def plans_type(): mods["item_plans"].normalize_ai({}, 5)

    probes = {"cardpool": [cardpool_json], "reply_rules": [rules_json, rules_host],
              "ship_book": [ship_host], "market_apis": [market_risk], "item_plans": [plans_type]}
    seen = {}
    for name in mods:
        for probe in probes[name]:
            try:
                probe()
                seen[probe.__name__] = "no error"
            except Exception as e:
                seen[probe.__name__] = f"{type(e).__module__}.{type(e).__name__}: {e}"
    print(json.dumps(seen))
""")

EXPECTED = {
    "cardpool_json": "builtins.TypeError: bytes are not JSON serializable",
    "rules_json": "builtins.TypeError: bytes are not JSON serializable",
    "rules_host": "__main__.StoreDown: store down (",
    "ship_host": "__main__.StoreDown: store down (",
    "market_risk": "app.market_apis.RiskControlError",
    "plans_type": "builtins.TypeError: AI settings base must be a mapping, not int",
}


def raised_in_child(tmp_path, modules):
    env = {k: v for k, v in os.environ.items() if k != "STALLHAND_TIME_SCALE"}
    env.update(PYTHONPATH=os.pathsep.join([str(HOST_DIR), str(APP_PARENT)]),
               STALLHAND_LOG_FILE=str(tmp_path / "core.log"), STALLHAND_LOG_QUIET="1")
    done = subprocess.run([sys.executable, "-c", CHILD, *modules], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("pair", [("cardpool", "reply_rules"), ("ship_book", "market_apis"),
                                  ("item_plans", "cardpool")], ids="-".join)
def test_same_errors_whatever_was_imported_first(tmp_path, pair):
    a, b = pair
    runs = {order: raised_in_child(tmp_path, order) for order in [(a,), (b,), (a, b), (b, a)]}
    for order, seen in runs.items():
        for probe, got in seen.items():
            assert got.startswith(EXPECTED[probe]), (order, probe, got)
    assert runs[(a, b)] == runs[(b, a)] == {**runs[(a,)], **runs[(b,)]}
