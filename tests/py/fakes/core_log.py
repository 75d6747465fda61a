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


def own_log_file():
    """Gives this process a core log of its own and returns its path. A file
    named for the whole run (STALLHAND_LOG_FILE set for a parallel run) is
    shared by every worker, and a reader would see the other workers' lines:
    each process writes beside it, to "<file>.<pid>", instead; without one, a
    temporary file that goes with the process. A log that a parent process
    named for this one stays. Call it before the core's first log line
    (conftest does, at a worker's start)."""
    import atexit
    import shutil
    import tempfile

    pid = str(os.getpid())
    env = os.environ
    if env.get("STALLHAND_LOG_FILE_PID") == pid:
        return env["STALLHAND_LOG_FILE"]
    current = env.get("STALLHAND_LOG_FILE")
    inherited = current is not None and current == env.get("STALLHAND_LOG_FILE_SET")
    if current and not inherited and "STALLHAND_LOG_FILE_SET" in env:
        path = current
    elif env.get("STALLHAND_RUN_LOG_FILE") or (current and not inherited):
        path = f"{env.setdefault('STALLHAND_RUN_LOG_FILE', current)}.{pid}"
    else:
        log_dir = tempfile.mkdtemp(prefix="stallhand-log-")
        atexit.register(shutil.rmtree, log_dir, True)
        path = os.path.join(log_dir, "core.log")
    env.update(STALLHAND_LOG_FILE=path, STALLHAND_LOG_FILE_SET=path, STALLHAND_LOG_FILE_PID=pid)
    return path


def use_core_env(default_scale="20"):
    """Sets the core's clock speed for this process, unless the run set it
    already, gives it a log of its own (own_log_file) and returns (log file,
    scale). The core reads both once, before its first wait or log line, so
    call this before importing app."""
    os.environ.setdefault("STALLHAND_TIME_SCALE", default_scale)
    return own_log_file(), float(os.environ["STALLHAND_TIME_SCALE"])
