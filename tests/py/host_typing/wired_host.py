"""A host as its developer writes one from the README and the stubs: its own
services, typed against the Protocols of app/_host.pyi, and one shop wired
end to end; below it, a table of the mistakes such a host makes. pyright
strict checks this file (tools/pyright/host_mistakes.json): every mistake
line carries the rule it breaks as `# pyright: ignore[<rule>]`, and the run
reports an ignore that is no longer needed, so a mistake the stubs stop
catching fails the check as surely as a new error in the host. Type-checked
only, never run."""
from __future__ import annotations

import copy
import threading
from typing import TYPE_CHECKING, Any, cast

from app import (account_hub, cardpool, item_plans, lister, market_apis, reviewer, scan_login, ship_book, shipper,
                 verify_desk)

if TYPE_CHECKING:
    from app import _host

COOKIE = "unb=2200123; tracknick=seller; _m_h5_tk=abc_1700000000000; cookie2=c2"
ITEM = "712345678"


# ---- the host's services

class ConfigStore:
    def __init__(self, doc: dict[str, Any]) -> None:
        self._lock = threading.RLock()
        self._doc = copy.deepcopy(doc)

    def get(self) -> dict[str, Any]:
        with self._lock:
            return copy.deepcopy(self._doc)

    def section(self, name: str) -> dict[str, Any]:
        with self._lock:
            value = self._doc.get(name)
            return copy.deepcopy(cast(dict[str, Any], value)) if isinstance(value, dict) else {}

    def update(self, patch: dict[str, Any]) -> None:
        with self._lock:
            self._doc.update(copy.deepcopy(patch))

    def feature(self, name: str, default: Any) -> Any:
        return self.section("features").get(name, default)


class EventStore:
    def __init__(self) -> None:
        self.events: list[dict[str, object]] = []

    def add_event(self, *, ts: float, account_id: str, kind: str, level: str, title: str, content: str) -> None:
        self.events.append({"ts": ts, "account_id": account_id, "kind": kind, "level": level, "title": title,
                            "content": content})


class RuntimeState:
    """What the host module `state` offers as RuntimeState."""

    def __init__(self) -> None:
        self.connected = False
        self.errors = 0
        self.messages_received = 0
        self.replies_sent = 0
        self.ships_sent = 0
        self.held_ships = 0
        self.user_nick = ""
        self._account_id = ""
        self.orders: list[tuple[object, ...]] = []

    def update(self, **fields: Any) -> None:
        for name, value in fields.items():
            setattr(self, name, value)

    def snapshot(self) -> dict[str, Any]:
        return {"connected": self.connected, "last_error": "", "need_relogin": False, "ships_sent": self.ships_sent}

    def add_order(self, ts: float, user_id: str, item_id: str, desc: str, price: Any, cost: Any, units: Any,
                  held: bool = False) -> None:
        self.orders.append((ts, user_id, item_id, desc, price, cost, units, held))

    def add_reply_log(self, ts: float, user_id: str, cid: str, type: str, rule: str, content: str, reply: str,
                      item_id: str) -> None:
        pass

    def attach_store(self, store: _host.EventStore | None, account_id: str, account_name: str) -> None:
        self._account_id = account_id


def send(cid: str, to_user_id: str, text: str) -> None:
    pass


# The host's classes are what the modules ask for.
_store_ok: _host.ConfigStore = ConfigStore({})
_events_ok: _host.EventStore = EventStore()
_state_ok: _host.RuntimeState = RuntimeState()

TEMPLATE: dict[str, Any] = {"name": "年卡", "title": "网盘年卡", "desc": "付款后自动发码", "price": 88.0, "stock": 1,
                            "images": ["a.png"], "cat_id": "50023914", "cat_name": "点卡"}


# ---- one shop, wired as the README says

def wire(base_dir: str) -> None:
    store = ConfigStore({"accounts": [{"id": "a1", "name": "店一", "cookie": COOKIE, "enabled": True}]})
    events = EventStore()
    hub = account_hub.AccountHub(store)
    hub.attach_store(events)

    def on_cookie_updated(account_id: str) -> None:
        print("renewed", account_id)

    hub.on_cookie_updated = on_cookie_updated
    hub.load_all()
    hub.start_all()
    for status in hub.list_accounts():
        print(status["account_id"], status["connected"], status["issue"]["kind"], status.get("ships_sent", 0))
    state = hub.aggregate_state()
    print(state["connected"], len(state["accounts"]), state.get("active_count"))

    def provider(account_id: str) -> tuple[market_apis.MarketApis | None, str]:
        ctx = hub.get_or_default(account_id)
        return (ctx.client.apis, ctx.name) if ctx is not None else (None, "")

    engine = lister.init_lister(store, RuntimeState(), events)
    engine.attach_client_provider(provider)
    engine.start()
    apis = market_apis.MarketApis(COOKIE)
    rev = reviewer.init_reviewer(store, None, events)
    rev.attach_client_provider(lambda: apis)
    rev.start()
    desk = verify_desk.init_verify_desk(store, hub, base_dir)
    print(desk.status()["stage"], desk.start("a1").get("error", ""))

    def on_login(cookie_text: str, user_id: str) -> None:
        print(hub.update_cookie(hub.add_account("新店")["account_id"], cookie_text), user_id)

    login = scan_login.QRLoginManager(on_login)
    login.start()
    print(login.status()["qr_image"])

    submitted = engine.submit_publish(TEMPLATE, ["a1"])
    task = engine.get_task(submitted.get("task_id", ""))
    if task is not None and task["status"] == "done":
        for result in task["results"]:
            print(result["ok"], result["error"], result["item_id"])
    print(engine.remove_my_items([ITEM]).get("removed"), engine.submit_copy(ITEM, TEMPLATE, ("a1",)).get("error"))
    print(cardpool.stats(ITEM)["left"], cardpool.pop(ITEM).get("keys", []))
    for item_id, item in ship_book.collect_items(store, engine).items():
        print(item_id, item.get("title", ""))
    plan = item_plans.find_plan(store.section("reply"), ITEM)
    decision = item_plans.decide(plan, None, "在吗", store.section("reply"))
    if decision["action"] == "keyword" and decision.get("matched") is not None:
        print(decision["reply"])
    ctx = hub.get_account("a1")
    if ctx is not None:
        ship = ctx.shipper
        ship.attach_buyer_provider(ctx.client.buyer_id_of)
        print(ship.test_rule(ITEM)["matched"], ctx.running)
    hub.stop_all()
    engine.stop()
    rev.stop()
    desk.cancel()


# ---- the mistakes: each line is one, and names the rule it breaks

class DictishStore:
    """Answers get(key) as a dict does."""

    def get(self, key: str) -> object:
        return None

    def section(self, name: str) -> dict[str, Any]:
        return {}

    def update(self, patch: dict[str, Any]) -> None:
        pass

    def feature(self, name: str, default: Any) -> Any:
        return default


class StateWithoutStore:
    """A runtime state that forgot attach_store."""

    connected = False
    errors = 0
    messages_received = 0
    replies_sent = 0
    ships_sent = 0
    held_ships = 0
    user_nick = ""
    _account_id = ""

    def update(self, **fields: Any) -> None:
        pass

    def snapshot(self) -> dict[str, Any]:
        return {}


def mistakes(base_dir: str) -> None:
    store = ConfigStore({})
    events = EventStore()
    hub = account_hub.AccountHub(store)
    engine = lister.Lister(store)
    rev = reviewer.Reviewer(store)
    apis = market_apis.MarketApis(COOKIE)
    ship = shipper.Shipper(store, send, RuntimeState())
    status = hub.list_accounts()[0]
    task = engine.list_tasks()[0]
    decision = item_plans.decide(item_plans.find_plan(None, ITEM), None, "在吗")

    account_hub.AccountHub({"accounts": []})  # pyright: ignore[reportArgumentType]
    account_hub.AccountHub(DictishStore())  # pyright: ignore[reportArgumentType]
    hub.attach_store(store)  # pyright: ignore[reportArgumentType]
    shipper.Shipper(store, send, events)  # pyright: ignore[reportArgumentType]
    shipper.Shipper(store, send, StateWithoutStore())  # pyright: ignore[reportArgumentType]
    lister.init_lister(store, store=RuntimeState())  # pyright: ignore[reportArgumentType]
    verify_desk.init_verify_desk(store, engine, base_dir)  # pyright: ignore[reportArgumentType]
    hub.on_cookie_updated = "refresh"  # pyright: ignore[reportAttributeAccessIssue]
    scan_login.QRLoginManager(lambda cookie_text: None)  # pyright: ignore[reportArgumentType]
    engine.attach_client_provider(lambda account_id: apis)  # pyright: ignore[reportArgumentType]
    rev.attach_client_provider(lambda: (apis, "店一"))  # pyright: ignore[reportArgumentType]
    ship.attach_buyer_provider(lambda key, cid: "")  # pyright: ignore[reportArgumentType, reportUnknownLambdaType]
    engine.remove_my_items(ITEM)  # pyright: ignore[reportArgumentType]
    engine.submit_copy(ITEM, TEMPLATE, "a1")  # pyright: ignore[reportArgumentType]
    cardpool.overview(ITEM)  # pyright: ignore[reportArgumentType]
    print(status["conected"])  # pyright: ignore[reportGeneralTypeIssues, reportUnknownArgumentType]
    print(hub.aggregate_state()["total"])  # pyright: ignore[reportGeneralTypeIssues, reportUnknownArgumentType]
    print(status["ships_sent"])  # pyright: ignore[reportTypedDictNotRequiredAccess]
    print(cardpool.stats(ITEM)["lef"])  # pyright: ignore[reportGeneralTypeIssues, reportUnknownArgumentType]
    print(scan_login.QRLoginManager(None).status()["qr_img"])  # pyright: ignore[reportGeneralTypeIssues, reportUnknownArgumentType]
    print(engine.my_items()[0]["item"])  # pyright: ignore[reportGeneralTypeIssues, reportUnknownArgumentType]
    print(verify_desk.VerifyDesk(store, hub, base_dir).status()["stage"] + 1)  # pyright: ignore[reportOperatorIssue, reportUnknownArgumentType]
    print(ship_book.collect_items(store)[0])  # pyright: ignore[reportArgumentType]
    print(task["status"] == "finished")  # pyright: ignore[reportUnnecessaryComparison]
    print(decision["action"] == "reply")  # pyright: ignore[reportUnnecessaryComparison]
    print(decision.get("matched")["reply"])  # pyright: ignore[reportOptionalSubscript, reportUnknownArgumentType]
    hub.get_account("a1").start()  # pyright: ignore[reportOptionalMemberAccess]
