"""One account's shop in a process of its own, for the cases that kill it or
let it exit while work is under way: `start(spec)` runs this file with the
interpreter of the test, its environment (the fakes' addresses, the clock
speed) and a core log of its own, and hands back a `ShopProcess`.

The spec (JSON):
  base     the base directory (the shared delivery record and card stock)
  config   the configuration document
  account  the account id (the runtime state's _account_id)
  mode     "live": a live client on the fakes the environment points at, its
           shipper wired as a host wires one without the account manager,
           the lister stand-in answering the client for the account;
           "stuck-send": a shipper whose send prints each text and blocks on
           the first one it is told to (`stuck_on`, a prefix), handed one
           payment reminder (`pay`: conversation, cid, raw text)
It prints "READY" once started, and "SENDING <text>" for each text the
stuck send is given. A line "exit" on its stdin ends it normally (the
interpreter's exit hook runs); `kill()` ends it with SIGKILL.
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import threading

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent
ROOT = TESTS.parent.parent
COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
LABEL = "店铺A"


class ShopProcess:
    def __init__(self, spec, log_file):
        env = {**os.environ, "STALLHAND_LOG_FILE": str(log_file), "STALLHAND_LOG_QUIET": "1"}
        for name in ("STALLHAND_LOG_FILE_SET", "STALLHAND_LOG_FILE_PID", "STALLHAND_RUN_LOG_FILE",
                     "STALLHAND_OWN_INTERPRETER"):
            env.pop(name, None)
        self.log_file = log_file
        self.proc = subprocess.Popen([sys.executable, str(pathlib.Path(__file__).resolve()), json.dumps(spec)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, env=env, cwd=spec["base"])
        self.pid = self.proc.pid
        self._lines = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self._lines.append(line.rstrip("\n"))
                self._cv.notify_all()

    def wait_line(self, pred, timeout=60.0):
        """The first line printed that `pred` accepts (a text: that line)."""
        test = pred if callable(pred) else (lambda line: line == pred)
        with self._cv:
            if not self._cv.wait_for(lambda: any(test(x) for x in self._lines), timeout):
                raise AssertionError(f"the shop process printed {self._lines}")
            return next(x for x in self._lines if test(x))

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)

    def exit(self, timeout=60.0):
        """Ends it normally and returns its exit status."""
        self.proc.stdin.write("exit\n")
        self.proc.stdin.flush()
        return self.proc.wait(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


def start(spec, log_file):
    return ShopProcess(spec, log_file)


def wire_shipper(client, store, state):
    """A shipper on a live client, wired as a host wires one without the
    account manager (and as the manager itself does)."""
    from app import shipper as sm

    shipper = sm.Shipper(store, client.send_text, state)
    shipper.safety = client.safety
    shipper.send_image_fn = client.send_image
    shipper.attach_user_item_provider(client.get_user_item)
    shipper.attach_buyer_provider(client.buyer_id_of)
    client.shipper = shipper
    return shipper


# ------------------------------------------------------------ the child --

def _live(spec):
    from app import live_link as ll
    from config_store import ConfigStore
    from fakes import neighbours
    from state import RuntimeState

    lister, _ = neighbours.install()
    store, state = ConfigStore(spec["config"]), RuntimeState()
    state.user_nick = LABEL
    state._account_id = spec["account"]
    client = ll.DivuziDidova(store, state, COOKIE)
    client.ai.enabled = False
    lister.pairs[spec["account"]] = (client.apis, LABEL)
    wire_shipper(client, store, state)
    client.ensure_started()
    return client


def _stuck_send(spec):
    import time

    from app import shipper as sm
    from config_store import ConfigStore
    from state import RuntimeState

    state = RuntimeState()
    state.user_nick = LABEL
    state._account_id = spec["account"]

    def send(cid, to, text):
        print("SENDING " + text, flush=True)
        if text.startswith(spec["stuck_on"]):
            time.sleep(3600)            # killed here

    shipper = sm.Shipper(ConfigStore(spec["config"]), send, state)
    conversation, cid, raw = spec["pay"]
    threading.Thread(target=shipper._on_paid, args=(conversation, cid, raw), daemon=True).start()
    return shipper


def main():
    sys.path[:0] = [str(TESTS / "host"), str(TESTS), str(ROOT)]
    spec = json.loads(sys.argv[1])
    import paths
    paths.set_base_dir(spec["base"])
    keep = _live(spec) if spec["mode"] == "live" else _stuck_send(spec)
    print("READY", flush=True)
    for line in sys.stdin:
        if line.strip() == "exit":
            break
    del keep


if __name__ == "__main__":
    main()
