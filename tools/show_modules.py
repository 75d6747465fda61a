"""Loads every module in app/ as the host does and lists what it provides."""
import importlib
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root))
names = sorted({p.name.split(".")[0] for p in (root / "app").glob("*.so") if not p.name.startswith("lib")})
print(f"Python {sys.version.split()[0]} at {sys.executable}")
for name in names:
    module = importlib.import_module(f"app.{name}")
    public = [n for n in dir(module) if not n.startswith("__")]
    print(f"app.{name}: {', '.join(public)}")
