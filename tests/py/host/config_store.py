"""The host's configuration store, as this project's tests fake it.

It keeps the host's contract: `section` and `get` hand out deep copies, `update`
merges a patch deeply and persists it to config.json (atomically), one lock
guards every call, and a switch (`fail_calls`) makes every call raise so tests
can see how the system copes with a failing host; `fail_once` makes one later
call of one operation raise.
"""
import copy
import json
import os
import threading


def _deep_merge(target, patch):
    for key, value in patch.items():
        if isinstance(value, dict) and isinstance(target.get(key), dict):
            _deep_merge(target[key], value)
        else:
            target[key] = copy.deepcopy(value)


class ConfigStore:
    def __init__(self, doc=None, path=None):
        self._lock = threading.RLock()
        self._doc = copy.deepcopy(doc) if doc is not None else {}
        self._path = path
        self.fail_calls = False
        self._fail_once = {}  # operation -> how many of its calls still pass before one raises
        self.calls = []  # (operation, argument) in call order

    def _check(self, op, arg=None):
        self.calls.append((op, copy.deepcopy(arg)))
        if self.fail_calls:
            raise RuntimeError(f"config store unavailable ({op})")
        if op in self._fail_once:
            if self._fail_once[op] == 0:
                del self._fail_once[op]
                raise RuntimeError(f"config store unavailable ({op})")
            self._fail_once[op] -= 1

    def section(self, name):
        with self._lock:
            self._check("section", name)
            value = self._doc.get(name)
            return copy.deepcopy(value) if isinstance(value, dict) else {}

    def get(self):
        with self._lock:
            self._check("get")
            return copy.deepcopy(self._doc)

    def update(self, patch):
        with self._lock:
            self._check("update", patch)
            _deep_merge(self._doc, patch)
            if self._path:
                tmp = f"{self._path}.tmp"
                with open(tmp, "w", encoding="utf-8") as f:
                    json.dump(self._doc, f, ensure_ascii=False, indent=2)
                os.replace(tmp, self._path)

    def feature(self, name, default=True):
        with self._lock:
            self._check("feature", name)
            features = self._doc.get("features")
            if isinstance(features, dict) and name in features:
                return copy.deepcopy(features[name])
            return default

    # test helpers (not part of the host's interface)
    def fail_once(self, op, skip=0):
        """The call of `op` that follows the next `skip` ones raises, once."""
        with self._lock:
            self._fail_once[op] = skip

    def doc(self):
        with self._lock:
            return copy.deepcopy(self._doc)
