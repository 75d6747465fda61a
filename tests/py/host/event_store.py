"""The host's event store, as this project's tests fake it: `add_event` takes
every field by name and records it in `events` (a list of dicts, in call
order) under its own lock; `fail_calls` (True) makes it raise, so tests can
see that a failing store changes nothing.
"""
import threading


class EventStore:
    def __init__(self):
        self._lock = threading.Lock()
        self.events = []
        self.fail_calls = False

    def add_event(self, *, ts, account_id, kind, level, title, content):
        with self._lock:
            if self.fail_calls:
                raise RuntimeError("event store unavailable (add_event)")
            self.events.append({"ts": ts, "account_id": account_id, "kind": kind, "level": level,
                                "title": title, "content": content})

    def of(self, kind=None):
        with self._lock:
            return [dict(e) for e in self.events if kind is None or e["kind"] == kind]
