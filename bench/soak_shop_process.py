"""One shop process of the seeded soak (bench/soak_shop.py): the account's
live client and shipper on the soak's loopback marketplace, on the soak's base
directory, in a process of its own, so that the soak can stop it, kill it
outright, start it again on the same files, or run a second one beside it.

Modes:
  hub   the account manager loads and starts the account, as the host does;
  bare  the client and its shipper wired by hand, without the account
        manager (a second process cannot start the account through a hub of
        its own), under the same account id, so both shippers share the
        account's files;
  twice the program started a second time on the same base directory: an
        account manager as in "hub", which must start no account while
        another process runs the shop (its "ready" event names the accounts
        it runs, in "running").

It reads its spec (a JSON file: base directory, account, configuration, the
local item list) from argv[1] and takes commands on stdin, one a line:
"rebuild" (a new shipper for the running client, as a rebuilt slot gets one),
"hiccup OP SKIP" (the configuration store lets SKIP calls of OP pass, then
fails one) and "stop" (or the end of stdin): stop the client, wait for its loop to end,
exit. On stdout it writes events, one JSON object a line after "@soak ":
{"ev": "ready"} once the client is started, {"ev": "notice", "op", "args"}
for every notice the shop gives the seller (with the core's time "t"), {"ev": "stopped"} before exit.

The soak sets the core's clock speed and origin (STALLHAND_TIME_SCALE,
STALLHAND_TIME_ORIGIN) and this process's log file in the environment.
"""
import json
import os
import sys
import threading
import time

import shop_paths  # noqa: F401,E402  (sys.path first)

WAIT = 30.0
_out = threading.Lock()


def core_now():
    """The core's clock, as the environment sets it for every process of the soak."""
    scale = float(os.environ.get("STALLHAND_TIME_SCALE", "1") or 1)
    origin = float(os.environ.get("STALLHAND_TIME_ORIGIN") or time.time())
    return origin + (time.time() - origin) * scale


def emit(event):
    line = "@soak " + json.dumps(event, ensure_ascii=False)
    with _out:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def wire_shipper(client, store, state):
    """A shipper for the client, completed in the order the account manager
    completes one."""
    from app import shipper as sm
    shipper = sm.Shipper(store, client.send_text, state)
    shipper.safety = client.safety
    shipper.send_image_fn = client.send_image
    shipper.attach_user_item_provider(client.get_user_item)
    shipper.attach_buyer_provider(client.buyer_id_of)
    client.shipper = shipper


class Shop:
    def __init__(self, spec):
        import notifier
        import paths
        from fakes import neighbours

        self.spec = spec
        paths.set_base_dir(spec["base"])
        notifier.listeners.append(
            lambda op, args: emit({"ev": "notice", "op": op, "args": list(args), "t": core_now()}))
        lister, _ = neighbours.install()
        assert lister is not None
        lister.items = spec["items"]
        self.lister = lister
        self.hub = None
        self.client = None
        self.store = None
        self.state = None

    def load_hub(self):
        """An account manager over the shop's one account, its slots loaded."""
        from app import account_hub as ah
        from config_store import ConfigStore
        spec = self.spec
        doc = dict(spec["config"])
        doc["accounts"] = [{"id": spec["account_id"], "name": spec["shop"], "cookie": spec["cookie"]}]
        self.store = ConfigStore(doc)
        hub = ah.AccountHub(self.store)
        hub.load_all()
        self.hub = hub
        return hub

    def start(self):
        from config_store import ConfigStore
        spec = self.spec
        if spec["mode"] == "twice":
            hub = self.load_hub()
            hub.start_all()
            emit({"ev": "ready", "running": [a["account_id"] for a in hub.list_accounts() if a["running"]]})
            return
        if spec["mode"] == "hub":
            hub = self.load_hub()
            ctx = hub.get_account(spec["account_id"])
            assert ctx is not None
            self.client, self.state = ctx.client, ctx.state
            setattr(self.client.ai, "enabled", False)  # the host stand-in's own switch
            self.lister.pairs[spec["account_id"]] = (self.client.apis, spec["shop"])
            hub.start_all()
        else:
            from app import live_link as ll
            from state import RuntimeState
            self.store, self.state = ConfigStore(spec["config"]), RuntimeState()
            self.state.user_nick = spec["shop"]
            self.state._account_id = spec["account_id"]  # the shipper finds the account's files by it
            self.client = ll.DivuziDidova(self.store, self.state, spec["cookie"])
            self.client.account_name = spec["shop"]
            setattr(self.client.ai, "enabled", False)  # the host stand-in's own switch
            self.lister.pairs[spec["account_id"]] = (self.client.apis, spec["shop"])
            wire_shipper(self.client, self.store, self.state)
            self.client.ensure_started()
        emit({"ev": "ready"})

    def rebuild(self):
        wire_shipper(self.client, self.store, self.state)

    def stop(self):
        if self.hub is not None:
            self.hub.stop_all()
        elif self.client is not None:
            self.client.stop()
        if self.client is None:
            return
        started = time.monotonic()
        while time.monotonic() < started + WAIT:
            thread = self.client._thread  # pyright: ignore[reportAttributeAccessIssue]  (to wait for its end)
            if thread is None or not thread.is_alive():
                return
            time.sleep(0.01)
        emit({"ev": "stuck", "what": f"the client's loop still runs {WAIT:.0f} s after its stop"})


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    shop = Shop(spec)
    shop.start()
    for line in sys.stdin:
        command = line.strip()
        if command == "rebuild":
            shop.rebuild()
            emit({"ev": "rebuilt"})
        elif command.startswith("hiccup "):
            _, op, skip = command.split()
            assert shop.store is not None  # set when the shop started
            shop.store.fail_once(op, int(skip))
        elif command == "stop":
            break
    shop.stop()
    emit({"ev": "stopped"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
