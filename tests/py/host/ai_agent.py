"""The host's AI reply agent, as this project's tests fake it.

`AIAgent(store)` is enabled when its `enabled` attribute says so, or, while
that is None, when the configuration's section "ai" has a true `enabled`.
`generate_reply` answers from `replies` (a queue: a text, None, or an exception
instance to raise), then `default_reply`; `delay` makes it take that many
real seconds, and `gate` (a threading.Event) makes it wait until the test
sets it (raising after 30 s); `asked` is set by the first call. Every call is
recorded in `calls`; `fail_calls` (True, or a set of operation names) makes
calls raise. Each agent built is kept in `instances` so a test can reach the
one a client built.
"""
import copy
import threading
import time

instances = []


class AIAgent:
    def __init__(self, store):
        self._lock = threading.RLock()
        self.store = store
        self.enabled = None
        self.replies = []
        self.default_reply = None
        self.delay = 0.0
        self.gate = None
        self.asked = threading.Event()
        self.contexts_cleared = []
        self.calls = []
        self.fail_calls = False
        instances.append(self)

    def _check(self, op, args=(), kwargs=None):
        self.calls.append((op, copy.deepcopy(args), copy.deepcopy(kwargs or {})))
        if self.fail_calls is True or (self.fail_calls and op in self.fail_calls):
            raise RuntimeError(f"AI agent unavailable ({op})")

    def is_enabled(self):
        with self._lock:
            self._check("is_enabled")
            if self.enabled is not None:
                return self.enabled
        section = self.store.section("ai") if self.store is not None else {}
        return bool(section.get("enabled", False))

    def generate_reply(self, user_id, text, item=None, ai_ctx=None):
        with self._lock:
            self._check("generate_reply", (user_id, text), {"item": item, "ai_ctx": ai_ctx})
            answer = self.replies.pop(0) if self.replies else self.default_reply
            delay, gate = self.delay, self.gate
        self.asked.set()
        if gate is not None and not gate.wait(30):
            raise RuntimeError("the AI answer was never released")
        if delay:
            time.sleep(delay)
        if isinstance(answer, BaseException):
            raise answer
        return answer

    def clear_context(self, user_id):
        with self._lock:
            self._check("clear_context", (user_id,))
            self.contexts_cleared.append(user_id)


# test helpers (not part of the host's interface)
def reset():
    instances.clear()
