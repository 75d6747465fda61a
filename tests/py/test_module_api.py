"""The face every module shows a Python developer, checked from its own record
of it (__api__, written where each name is defined): every public name is
described once and every described name exists, docstrings and text
signatures are in place and agree with the parameters the binding really
takes, and __all__ lists the public names."""
import ast
import importlib
import inspect
import re

import pytest

MODULES = ["proto_utils", "market_apis", "reply_rules", "item_plans", "live_link", "cardpool", "ship_book",
           "shipper", "account_hub", "scan_login", "verify_desk", "reviewer", "lister"]


def load(name):
    return importlib.import_module(f"app.{name}")


def table(module):
    return {name: (typed, doc, original) for name, typed, doc, original in module.__api__}


def own_classes(module):
    return {n: o for n, o in vars(module).items()
            if isinstance(o, type) and not n.startswith("_") and o.__module__ == module.__name__}


def is_pybind_callable(obj):
    raw = obj.__func__ if isinstance(obj, staticmethod) else obj
    return type(raw).__name__ in ("builtin_function_or_method", "instancemethod")


def public_names(module):
    names = {n for n in dir(module) if not n.startswith("_")}
    for cname, cls in own_classes(module).items():
        for k, v in vars(cls).items():
            if not k.startswith("_") or (k == "__init__" and is_pybind_callable(v)):
                names.add(f"{cname}.{k}")
    return names


def resolve(module, name):
    owner, _, member = name.partition(".")
    obj = getattr(module, owner)
    return vars(obj)[member] if member else obj


def split_params(text):
    """The parameters of "(a: int, b: str = 'x') -> T" as (name, default text or None)."""
    inner = text[1:text.rindex(")", 0, text.index(" -> ") if " -> " in text else len(text))]
    fn = ast.parse(f"def f({inner}): pass").body[0].args
    out = [(a.arg, None) for a in fn.posonlyargs + fn.args]
    defaults = fn.defaults
    for i, d in enumerate(defaults):
        out[len(out) - len(defaults) + i] = (out[len(out) - len(defaults) + i][0], ast.unparse(d))
    if fn.vararg:
        out.append(("*" + fn.vararg.arg, None))
    for a, d in zip(fn.kwonlyargs, fn.kw_defaults):
        out.append((a.arg, None if d is None else ast.unparse(d)))
    if fn.kwarg:
        out.append(("**" + fn.kwarg.arg, None))
    return out, len(fn.posonlyargs)


def pybind_params(line):
    """pybind11's own signature line "name(self: T, a: object = 'x') -> R" as (name, default text)."""
    end = line.rindex(") -> ") if ") -> " in line else line.rindex(")")
    inner = line[line.index("(") + 1:end]
    inner = re.sub(r":\s*[^=,]+?(?=\s*(=|,|$))", "", inner)  # the types pybind11 printed
    return split_params(f"({inner})")[0]


@pytest.mark.parametrize("name", MODULES)
def test_every_public_name_is_described_and_every_described_name_exists(name):
    module = load(name)
    names = [n for n, *_ in module.__api__]
    assert sorted(n for n in set(names) if names.count(n) > 1) == [], "names described twice"
    described = table(module)
    public = public_names(module)
    assert sorted(public - described.keys()) == [], "public names the table lacks"
    missing = [n for n in described if n and n not in public and not _exists(module, n)]
    assert missing == [], "table names the module lacks"
    assert sorted(module.__all__) == sorted(n for n in dir(module) if not n.startswith("_"))


def _exists(module, name):
    try:
        resolve(module, name)
        return True
    except (AttributeError, KeyError):
        return False


@pytest.mark.parametrize("name", MODULES)
def test_docstrings_and_signatures_come_from_the_table(name):
    module = load(name)
    assert module.__doc__ == table(module)[""][1] and module.__doc__
    for qual, (typed, doc, original) in table(module).items():
        if not qual or typed.startswith("from ") or typed.startswith("module "):
            continue
        assert doc.strip(), f"{qual}: no docstring"
        if not _exists(module, qual):
            continue  # the test above names it
        obj = resolve(module, qual)
        raw = obj.__func__ if isinstance(obj, staticmethod) else obj
        if isinstance(obj, (type, property)):
            assert obj.__doc__ == doc, qual
        if not typed.startswith("("):
            continue
        assert callable(raw), qual
        assert raw.__doc__ == doc, qual
        params, positional_only = split_params(typed)
        sig = inspect.signature(raw)
        assert [p.name for p in sig.parameters.values()] == [n.lstrip("*") for n, _ in params], qual
        if original:
            # The binding's own names and defaults: a name it left unnamed
            # (argN) is positional-only in the table.
            theirs = pybind_params(original)
            assert len(theirs) == len(params), qual
            for i, ((mine, my_default), (their, their_default)) in enumerate(zip(params, theirs)):
                if re.fullmatch(r"arg\d+", their):
                    assert i < positional_only, f"{qual}: {mine} must be positional-only"
                else:
                    assert mine.lstrip("*") == their.lstrip("*"), qual
                if their_default is not None and my_default is not None:
                    assert _value(my_default) == _value(their_default), f"{qual}: default of {mine}"
                else:
                    assert (my_default is None) == (their_default is None), f"{qual}: default of {mine}"


def _value(text):
    try:
        return ast.literal_eval(text)
    except ValueError:
        return text


SECRETS = ("SECRET-M-H5-TK", "SECRET-COOKIE2", "SECRET-SGCOOKIE")
COOKIE = f"unb=2201; tracknick=seller; _m_h5_tk={SECRETS[0]}_1; cookie2={SECRETS[1]}; sgcookie={SECRETS[2]}"


def test_the_main_objects_name_what_identifies_them_and_never_a_secret(tmp_path, monkeypatch):
    import paths
    from config_store import ConfigStore
    from state import RuntimeState
    monkeypatch.setattr(paths, "_base_dir", str(tmp_path))
    store = ConfigStore({"accounts": [{"id": "acc-1", "name": "店一", "cookie": COOKIE, "enabled": True}]})
    from app import (account_hub, lister, live_link, market_apis, reply_rules, reviewer, scan_login, shipper,
                     verify_desk)
    hub = account_hub.AccountHub(store)
    hub.load_all()
    ctx = hub.get_account("acc-1")
    client = live_link.DivuziDidova(store, RuntimeState(), cookie=COOKIE)
    client.account_id = "acc-2"
    login = scan_login.QRLoginManager(lambda cookie, user_id: None)
    cases = [
        (market_apis.MarketApis(COOKIE), ["user_id='2201'", "user_nick='seller'"]),
        (client, ["account_id='acc-2'", "myid='2201'", "running=False"]),
        (shipper.Shipper(store, lambda *a: None, RuntimeState()), ["account_id="]),
        (ctx, ["account_id='acc-1'", "name='店一'", "running=False"]),
        (hub, ["accounts=1", "running=0"]),
        (login, ["status='idle'"]),
        (verify_desk.VerifyDesk(store, hub, tmp_path), ["stage='idle'", "busy=False"]),
        (reviewer.Reviewer(store), ["running=False", "pending=0"]),
        (lister.Lister(store), ["enabled=False", "tasks=0", "alive=False"]),
        (reply_rules.ReplyRules(store), ["rules=", "replay_window_left=0.0"]),
    ]
    for obj, shown in cases:
        text = repr(obj)
        name = type(obj).__name__
        assert text.startswith(f"<{name} ") and text.endswith(">"), text
        for part in shown:
            assert part in text, (text, part)
        assert not any(s in text for s in SECRETS), text
        assert type(obj).__repr__.__doc__, name


def test_show_modules_lists_every_public_name_with_its_first_docstring_line():
    import pathlib
    import subprocess
    import sys
    root = pathlib.Path(__file__).resolve().parents[2]
    out = subprocess.run([sys.executable, str(root / "tools" / "show_modules.py")], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    assert "not described" not in out
    for name in MODULES:
        assert f"\napp.{name}\n" in out
    assert "  get_token(self, device_id: str, retry: int = 0) -> str\n" \
           "        The IM access token for device_id (non-empty)." in out
