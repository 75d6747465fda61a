"""The host's notifier, as this project's tests fake it: module-level
operations that record every notice in `calls` (operation, args, kwargs) and
return normally; `fail_calls` (True, or a set of operation names) makes them
raise so tests can see that a failing notifier costs only the notice;
`listeners` (callables taking the operation and its args) hear of every
notice as it is recorded, so a process can hand its notices on to another.
"""
import threading

_lock = threading.Condition()
calls = []
fail_calls = False
listeners = []


def _record(op, *args, **kwargs):
    with _lock:
        calls.append((op, args, kwargs))
        _lock.notify_all()
        heard = list(listeners)
        failing = fail_calls is True or (fail_calls and op in fail_calls)
    for listener in heard:
        listener(op, args)
    if failing:
        raise RuntimeError(f"notifier unavailable ({op})")


def notify(kind, title, content, level="info", dedupe_key=None, account=None):
    kwargs = {k: v for k, v in (("dedupe_key", dedupe_key), ("account", account)) if v is not None}
    _record("notify", kind, title, content, level, **kwargs)


def item_need_rule(label, item_id, title):
    _record("item_need_rule", label, item_id, title)


def ship_ok(label, user_id, item_id):
    _record("ship_ok", label, user_id, item_id)


def ship_manual(label, user_id, item_id):
    _record("ship_manual", label, user_id, item_id)


def ship_fail(label, text):
    _record("ship_fail", label, text)


def ship_hold(label, user_id, item_id, text):
    _record("ship_hold", label, user_id, item_id, text)


def send_now(text, level="warn"):
    _record("send_now", text, level)


def reconnect_ok(label):
    _record("reconnect_ok", label)


def offline(label, text):
    _record("offline", label, text)


def cookie_invalid(label, text):
    _record("cookie_invalid", label, text)


def risk(label, text):
    _record("risk", label, text)


# test helpers (not part of the host's interface)
def reset():
    global fail_calls
    with _lock:
        calls.clear()
        fail_calls = False


def of(op):
    """The argument tuples of every call of one operation, in order."""
    with _lock:
        return [args for name, args, _ in calls if name == op]


def wait_for(op, count=1, timeout=10.0):
    """Waits until `op` was called `count` times; returns its argument tuples."""
    with _lock:
        if not _lock.wait_for(lambda: sum(1 for c in calls if c[0] == op) >= count, timeout):
            raise AssertionError(f"notifier.{op} called {sum(1 for c in calls if c[0] == op)} times, "
                                 f"expected {count}")
        return [args for name, args, _ in calls if name == op]
