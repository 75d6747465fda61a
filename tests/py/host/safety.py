"""The host's safety filter (buyer black and white lists), as this project's
tests fake it: `blacklist` and `whitelist` are sets of buyer keys the test
fills. Every call is recorded in `calls`; `fail_calls` (True, or a set of
operation names) makes calls raise. Each filter built is kept in `instances`.
"""
import threading

instances = []


class SafetyFilter:
    def __init__(self, store):
        self._lock = threading.RLock()
        self.store = store
        self.blacklist = set()
        self.whitelist = set()
        self.calls = []
        self.fail_calls = False
        instances.append(self)

    def _check(self, op, user_id):
        self.calls.append((op, user_id))
        if self.fail_calls is True or (self.fail_calls and op in self.fail_calls):
            raise RuntimeError(f"safety filter unavailable ({op})")

    def is_blacklisted(self, user_id):
        with self._lock:
            self._check("is_blacklisted", user_id)
            return user_id in self.blacklist

    def is_whitelisted(self, user_id):
        with self._lock:
            self._check("is_whitelisted", user_id)
            return user_id in self.whitelist


# test helpers (not part of the host's interface)
def reset():
    instances.clear()
