"""Loads every module in app/ as the host does and prints its public names,
each with its signature and the first line of its docstring: the quick
reference of what the modules provide. `--full` prints whole docstrings."""
import importlib
import os
import pathlib
import sys
import textwrap

# the folder that holds the built app/ (the checkout by default), as the tests take it
root = pathlib.Path(os.environ.get("STALLHAND_APP_ROOT", pathlib.Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(root))
full = "--full" in sys.argv[1:]
names = sorted({p.name.split(".")[0] for p in (root / "app").glob("*.so") if not p.name.startswith("lib")})


def first_line(doc):
    return doc.strip().split("\n", 1)[0] if doc else ""


def show(indent, head, doc):
    text = doc.strip() if full else first_line(doc)
    print(f"{indent}{head}")
    for line in textwrap.wrap(text, 100) or [""]:
        if line:
            print(f"{indent}    {line}")


print(f"Python {sys.version.split()[0]} at {sys.executable}")
for name in names:
    module = importlib.import_module(f"app.{name}")
    print(f"\napp.{name}")
    print(textwrap.fill(first_line(module.__doc__), 100, initial_indent="  ", subsequent_indent="  "))
    for qual, typed, doc, _ in getattr(module, "__api__", ()):
        if not qual or (qual.rpartition(".")[2].startswith("_") and not qual.endswith("__init__")):
            continue
        indent = "    " if "." in qual else "  "
        short = qual.rpartition(".")[2]
        if typed.startswith(("from ", "module ")):
            print(f"{indent}{short}  ({typed})")
        elif typed.startswith("("):
            show(indent, f"{short}{typed}", doc)
        elif typed:
            show(indent, f"{short}: {typed}", doc)
        else:
            show(indent, f"class {short}", doc)
    described = {q for q, *_ in getattr(module, "__api__", ())}
    missing = [n for n in dir(module) if not n.startswith("_") and n not in described]
    if missing:
        print(f"  (not described: {', '.join(missing)})")
