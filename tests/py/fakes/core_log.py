"""Reading the core's log file (STALLHAND_LOG_FILE) from the tests."""
import os
import re
import time


class CoreLog:
    """The core's log lines written since this reader was made, as (level, text);
    a line without a stamp continues the entry before it."""
    LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| (\w+)\s*\| (.*)$")

    def __init__(self, path):
        self.path = path
        self.start = os.path.getsize(path) if os.path.exists(path) else 0

    def entries(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, "rb") as f:
            f.seek(self.start)
            text = f.read().decode("utf-8", "replace")
        out = []
        for line in text.splitlines():
            m = self.LINE.match(line)
            if m:
                out.append((m.group(1), m.group(2)))
            elif out:
                out[-1] = (out[-1][0], out[-1][1] + "\n" + line)
        return out

    def at(self, level):
        return [text for lvl, text in self.entries() if lvl == level]

    def wait(self, level, pred, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            hits = [t for t in self.at(level) if pred(t)]
            if hits:
                return hits
            time.sleep(0.01)
        raise AssertionError(f"no {level} line as expected; have {self.entries()[-15:]}")


def use_core_env(default_scale="20"):
    """Sets the core's clock speed and log file for this process, unless the run
    set them already, and returns (log file, scale). The core reads both once,
    before its first wait or log line, so call this before importing app."""
    import atexit
    import shutil
    import tempfile

    os.environ.setdefault("STALLHAND_TIME_SCALE", default_scale)
    if "STALLHAND_LOG_FILE" not in os.environ:
        log_dir = tempfile.mkdtemp(prefix="stallhand-log-")
        atexit.register(shutil.rmtree, log_dir, True)
        os.environ["STALLHAND_LOG_FILE"] = os.path.join(log_dir, "core.log")
    return os.environ["STALLHAND_LOG_FILE"], float(os.environ["STALLHAND_TIME_SCALE"])
