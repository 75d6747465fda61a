"""The host's per-account runtime state, as this project's tests fake it.

It keeps the host's contract: `update` stores named values as given, the
counters and health fields are plain attributes, `snapshot` hands out a fresh
dict, `add_reply_log` / `add_order` append to the account's logs, and one lock
guards every call. Every call is recorded in `calls`; `fail_calls` makes calls
raise (True: all of them; a set of names: those operations), so tests can see
how the system copes with a failing host. `RuntimeState.on_construct`, when
set, is called at the start of every construction, so a test can hold a
construction while another thread races it.
"""
import copy
import threading
from typing import Callable

_FIELDS = {
    "connected": False, "errors": 0, "last_error": "", "messages_received": 0, "last_message_at": 0.0,
    "replies_sent": 0, "ships_sent": 0, "held_ships": 0, "user_id": "", "user_nick": "",
    "need_relogin": False, "health_note": "",
}


class RuntimeState:
    # the fields of _FIELDS, set in __init__, declared for type checkers
    connected: bool
    errors: int
    last_error: str
    messages_received: int
    last_message_at: float
    replies_sent: int
    ships_sent: int
    held_ships: int
    user_id: str
    user_nick: str
    need_relogin: bool
    health_note: str

    on_construct: "Callable[[], object] | None" = None   # test hook: called (no arguments) before each construction

    def __init__(self):
        hook = RuntimeState.on_construct
        if hook is not None:
            hook()
        self._lock = threading.RLock()
        for name, value in _FIELDS.items():
            setattr(self, name, value)
        self.reply_log = []
        self.orders = []
        self.store = None
        self._account_id = ""
        self.account_name = ""
        self.calls = []   # (operation, args, kwargs) in call order
        self.fail_calls = False

    def _check(self, op, args=(), kwargs=None):
        self.calls.append((op, copy.deepcopy(args), copy.deepcopy(kwargs or {})))
        if self.fail_calls is True or (self.fail_calls and op in self.fail_calls):
            raise RuntimeError(f"runtime state unavailable ({op})")

    def update(self, **fields):
        with self._lock:
            self._check("update", (), fields)
            for name, value in fields.items():
                setattr(self, name, value)

    def snapshot(self):
        with self._lock:
            self._check("snapshot")
            return {name: copy.deepcopy(getattr(self, name)) for name in _FIELDS}

    def add_reply_log(self, ts, user_id, cid, kind, rule, content, reply, item_id):
        with self._lock:
            self._check("add_reply_log", (ts, user_id, cid, kind, rule, content, reply, item_id))
            self.reply_log.append({"ts": ts, "user_id": user_id, "cid": cid, "type": kind, "rule": rule,
                                   "content": content, "reply": reply, "item_id": item_id})

    def add_order(self, ts, user_id, item_id, desc, price, cost, units, held=False):
        with self._lock:
            self._check("add_order", (ts, user_id, item_id, desc, price, cost, units), {"held": held})
            self.orders.append({"ts": ts, "user_id": user_id, "item_id": item_id, "desc": desc, "price": price,
                                "cost": cost, "units": units, "held": held})

    def attach_store(self, store, account_id, account_name):
        with self._lock:
            self._check("attach_store", (account_id, account_name))
            self.store = store
            self._account_id = account_id
            self.account_name = account_name

    # test helpers (not part of the host's interface)
    def updates(self, field=None):
        """The values written by update, in order (of one field, or all dicts)."""
        with self._lock:
            out = [kw for op, _, kw in self.calls if op == "update"]
        return out if field is None else [kw[field] for kw in out if field in kw]
