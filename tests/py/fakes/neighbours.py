"""Stand-ins for the shipper's neighbours, the listing engine and the review
queue, installed under their module names (app.lister, app.reviewer) in
sys.modules so that the shipper finds them as it finds the real ones: by
importing the module at the call and asking get_lister() / get_reviewer().

Standard library only (a demo imports this too).

    lister, reviewer = install()          # both present
    lister.pairs["acc1"] = (apis, "店铺A")  # what _apis_for answers
    uninstall()                           # neither module importable
"""
import sys
import threading
import types

LISTER_MODULE = "app.lister"
REVIEWER_MODULE = "app.reviewer"


class RecordingLister:
    """The lister as the shipper uses it. `pairs`: account id -> the answer of
    _apis_for (any value: a non-pair is the caller's problem); `provider`: a
    callable that answers instead (it may raise); `items`: what my_items
    returns (a list, or an exception to raise); `submit_result`: what
    submit_offshelf_from_list returns. Every call is recorded in `calls`."""

    def __init__(self):
        self._lock = threading.Lock()
        self.calls = []
        self.pairs = {}
        self.provider = None
        self.items = []
        self.submit_result = {"ok": True, "task_id": "t1", "total": 1, "dry_run": False}

    def _record(self, op, *args):
        with self._lock:
            self.calls.append((op, args))

    def _apis_for(self, account_id):
        self._record("_apis_for", account_id)
        if self.provider is not None:
            return self.provider(account_id)
        return self.pairs.get(account_id, (None, ""))

    def my_items(self):
        self._record("my_items")
        if isinstance(self.items, BaseException):
            raise self.items
        return [dict(item) for item in self.items]

    def submit_offshelf_from_list(self, item_ids, account_id=""):
        self._record("submit_offshelf_from_list", list(item_ids), account_id)
        return dict(self.submit_result)

    def of(self, op):
        with self._lock:
            return [args for name, args in self.calls if name == op]


class RecordingReviewer:
    """The review queue: records each enqueue_review as its keyword dict, in
    the order the keywords came; `fail` makes it raise."""

    def __init__(self):
        self._cv = threading.Condition()
        self.entries = []
        self.fail = None

    def enqueue_review(self, **kwargs):
        with self._cv:
            self.entries.append(list(kwargs.items()))
            self._cv.notify_all()
        if self.fail is not None:
            raise self.fail

    def wait(self, n, timeout=10.0):
        with self._cv:
            if not self._cv.wait_for(lambda: len(self.entries) >= n, timeout):
                raise AssertionError(f"expected {n} review entries, have {self.entries}")
            return list(self.entries)


def _module(name, getter_name, obj):
    mod = types.ModuleType(name)
    mod.instance = obj
    setattr(mod, getter_name, lambda: mod.instance)
    return mod


def install(lister=True, reviewer=True):
    """Installs both stand-ins (or a module whose accessor gives None, for
    False) and returns (lister, reviewer); None for the ones not made."""
    lst = RecordingLister() if lister else None
    rev = RecordingReviewer() if reviewer else None
    sys.modules[LISTER_MODULE] = _module(LISTER_MODULE, "get_lister", lst)
    sys.modules[REVIEWER_MODULE] = _module(REVIEWER_MODULE, "get_reviewer", rev)
    return lst, rev


def uninstall():
    """Neither module can be imported (as before the host builds them)."""
    for name in (LISTER_MODULE, REVIEWER_MODULE):
        sys.modules[name] = None  # a None entry makes the import fail
