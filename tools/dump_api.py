"""Prints, for every built module (or the ones named), the face a Python
developer sees: every name of the module and of its classes with its kind,
inspect.signature (or why it has none), __text_signature__ and __doc__, the
module's __api__ and the stub tools/stubs writes. Two runs diffed show
whether a change to the bindings changed that face. Writes nothing.

    $(tools/python) tools/dump_api.py [module ...] > face.txt
"""
import importlib
import inspect
import os
import pathlib
import re
import sys

ROOT = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", pathlib.Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.dont_write_bytecode = True

import write_stubs  # noqa: E402  (the stub writer, from this folder)


def signature(obj):
    try:
        return str(inspect.signature(obj))
    except (TypeError, ValueError) as e:
        return f"<{type(e).__name__}: {e}>"


def without_addresses(text):
    """A repr without the object's address, which differs from run to run."""
    return re.sub(r" at 0x[0-9a-f]+", "", text)


def describe(label, obj, out):
    raw = obj.__func__ if isinstance(obj, (staticmethod, classmethod)) else obj
    out.append(f"== {label} [{type(obj).__name__}]")
    if isinstance(obj, property):
        out.append(f"   doc: {obj.__doc__!r}")
        for part in ("fget", "fset"):
            fn = getattr(obj, part)
            if fn is not None:
                out.append(f"   {part}.doc: {fn.__doc__!r}")
        return
    if callable(raw):
        out.append(f"   signature: {signature(raw)}")
        out.append(f"   text_signature: {getattr(raw, '__text_signature__', None)!r}")
    if isinstance(obj, type) or callable(raw):
        out.append(f"   doc: {raw.__doc__!r}")
    else:
        out.append(f"   value: {obj!r}")


def dump(name):
    module = importlib.import_module(f"app.{name}")
    out = [f"#### app.{name}", f"doc: {module.__doc__!r}", f"__all__: {getattr(module, '__all__', None)!r}"]
    for attr in sorted(vars(module)):
        if attr.startswith("__") and attr.endswith("__"):
            continue
        obj = getattr(module, attr)
        describe(attr, obj, out)
        if isinstance(obj, type) and obj.__module__ == module.__name__:
            for member in sorted(vars(obj)):
                if member in ("__dict__", "__module__", "__weakref__", "__doc__"):
                    continue
                describe(f"{attr}.{member}", vars(obj)[member], out)
    out.append("-- __api__")
    out.extend(repr(entry) for entry in getattr(module, "__api__", ()))
    out.append("-- stub")
    out.append(write_stubs.stub(name))
    return without_addresses("\n".join(out))


def main(argv):
    names = argv or write_stubs.modules()
    for name in names:
        print(dump(name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
