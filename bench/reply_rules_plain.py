"""The global reply rules written plainly in Python with `re`: the reference
the native module is measured against (same rebuild-on-signature-change and
first-hit walk)."""
import json
import re
import threading


class PlainReplyRules:
    def __init__(self, config_store):
        self.store = config_store
        self._lock = threading.Lock()
        self._compiled = []
        self._sig = None

    @staticmethod
    def _rules_signature(rules):
        return json.dumps(rules, sort_keys=True, ensure_ascii=False)

    def _refresh(self):
        rules = self.store.section("reply").get("rules") or []
        sig = self._rules_signature(rules)
        if self._sig is not None and sig == self._sig:
            return
        compiled = []
        for i, r in enumerate(rules, 1):
            if not r.get("enabled", True):
                continue
            kw = str(r.get("keyword") or "").strip()
            reply = str(r.get("reply") or "").strip()
            kind = str(r.get("kind") or "text").lower()
            image = str(r.get("image") or "").strip()
            if not kw:
                continue
            body = image if kind == "image" else reply
            if not body:
                continue
            name = str(r.get("name")) if r.get("name") else f"规则{i}"
            is_re = bool(r.get("regex"))
            if is_re:
                try:
                    pattern = re.compile(kw, re.IGNORECASE | re.UNICODE)
                except re.error:
                    continue
            else:
                pattern = kw.lower()
            compiled.append((pattern, body, name, is_re, kind))
        self._compiled = compiled
        self._sig = sig

    def match_full(self, text):
        with self._lock:
            self._refresh()
            rules = list(self._compiled)
        if not text:
            return None
        t = text.strip().lower()
        for pattern, body, name, is_re, kind in rules:
            if is_re:
                if pattern.search(text):
                    return {"payload": body, "name": name, "kind": kind}
            elif pattern in t:
                return {"payload": body, "name": name, "kind": kind}
        return None
