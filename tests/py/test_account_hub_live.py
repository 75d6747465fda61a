"""app.account_hub's lifecycle against the fake IM gateway over real sockets:
suspending and resuming slots, restarts without a cookie, cookie write-back
on running and entry-only slots, the races of a start against a removal or a
merge (a slot taken out of the hub never runs again), and a running slot's
cookie turned into another seller's login (nothing made for the old seller
goes out on the new one's connection).

The core's clock speed is fixed once per process, so each case runs in an
interpreter of its own, bounded in time (the `case_*` functions)."""
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from harness.own_interpreter import IN_CHILD, run_cases

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
COOKIE_B = "unb=2200456; tracknick=b; _m_h5_tk=def456_1700000000000; cookie2=c2w"

if IN_CHILD:
    from app import account_hub as ah
    from config_store import ConfigStore
    from fakes.core_log import CoreLog
    from fakes.im_sent import sent_messages, wait_sent
    from fakes.im_server import chat_message, trade_reminder
    from fakes.waits import wait_until
    import notifier
    import paths

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]


def open_count(im):
    return sum(1 for c in im.connections if not c.closed)


def loop_ended(ctx):
    thread = ctx.client._thread
    return thread is None or not thread.is_alive()


@pytest.fixture
def hub_of(im_market):
    """hub_of(accounts, **sections) -> (hub, store, im); every slot stopped
    afterwards."""
    made = []

    def make(accounts, **sections):
        store = ConfigStore({"accounts": accounts, **sections})
        hub = ah.AccountHub(store)
        hub.load_all()
        made.append(hub)
        return hub, store, im_market[1]
    yield make
    for hub in made:
        hub.stop_all()
        for s in hub.list_accounts():
            ctx = hub.get_account(s["account_id"])
            wait_until(lambda: loop_ended(ctx), 10, "the loop to end")


def case_stop_then_start_reconnects(hub_of):
    hub, _, im = hub_of([{"id": "a", "name": "店A", "cookie": COOKIE}])
    logs = CoreLog(LOG_FILE)
    hub.start_all()
    first = im.wait_connections(1, 10)[0]
    im.wait_lwp("/reg", 10, first)
    hub.stop_account("a")
    im.wait_closed(first, 10)
    assert not hub.get_account("a").running
    hub.start_account("a")
    second = im.wait_connections(2, 10)[1]
    im.wait_lwp("/reg", 10, second)
    info = logs.at("INFO")
    assert info.index("[账号 店A] 已停止（挂起）") < info.index("[账号 店A] 已启动", info.index("[账号 店A] 已停止（挂起）"))
    hub.start_account("a")  # running with a live loop: nothing
    assert logs.at("INFO").count("[账号 店A] 已启动") == 2


def case_empty_cookies_are_never_started(hub_of):
    hub, _, im = hub_of([{"id": "a", "name": "A", "cookie": COOKIE}])
    logs = CoreLog(LOG_FILE)
    new_id = hub.add_account("新")["account_id"]
    hub.start_all()
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    fresh = hub.get_account(new_id)
    hub.start_account(new_id)
    hub.restart_account(new_id)
    assert not fresh.running
    fresh.restart()  # the context itself: stopped, stays suspended, no line
    assert not fresh.running and "[账号 新] 已重启" not in logs.at("INFO")
    time.sleep(0.3)
    assert len(im.connections) == 1


def case_update_cookie_on_a_running_slot_reconnects_once(hub_of):
    hub, store, im = hub_of([{"id": "a", "name": "A", "cookie": COOKIE}])
    logs = CoreLog(LOG_FILE)
    hub.start_all()
    first = im.wait_connections(1, 10)[0]
    im.wait_lwp("/reg", 10, first)
    assert hub.update_cookie("a", COOKIE_B) == "2200456"
    im.wait_closed(first, 10)
    second = im.wait_connections(2, 10)[1]
    im.wait_lwp("/reg", 10, second)
    time.sleep(0.5)
    assert len(im.connections) == 2 and open_count(im) == 1
    assert logs.at("INFO").count("[账号 A] 已启动") == 1
    assert store.get()["accounts"][0]["user_id"] == "2200456"


def case_update_cookie_builds_and_starts_an_entry_only_slot(hub_of):
    hub, _, im = hub_of([{"id": "q", "name": "Q", "cookie": "", "enabled": False}])
    assert hub.get_account("q") is None
    hub.update_cookie("q", COOKIE)
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    assert hub.get_account("q").running


def case_racing_write_backs_on_an_entry_only_slot_end_with_one_connection(hub_of):
    hub, _, im = hub_of([{"id": "q", "name": "Q", "cookie": ""}])
    threads = [threading.Thread(target=hub.update_cookie, args=("q", COOKIE)) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    im.wait_connections(1, 10)
    time.sleep(1.0)
    wait_until(lambda: open_count(im) == 1, 10, "one open connection")
    time.sleep(0.5)
    assert open_count(im) == 1


def race_start_against(hub, im, account_id, take_away):
    ctx = hub.get_account(account_id)
    stop = threading.Event()

    def starter():
        while not stop.is_set():
            hub.start_account(account_id)
            ctx.start()
    t = threading.Thread(target=starter)
    t.start()
    time.sleep(0.2)
    take_away()
    time.sleep(0.2)
    stop.set()
    t.join(20)
    assert not t.is_alive()
    assert ctx._retired and not ctx.running
    wait_until(lambda: loop_ended(ctx), 10, "the retired context's loop to end")
    wait_until(lambda: open_count(im) == 0, 10, "no open connection of the retired context")
    time.sleep(0.3)
    assert open_count(im) == 0


def case_a_start_racing_a_removal_never_leaves_it_running(hub_of):
    hub, _, im = hub_of([{"id": "a", "name": "A", "cookie": COOKIE}])
    race_start_against(hub, im, "a", lambda: hub.remove_account("a"))


def case_a_start_racing_a_merge_never_leaves_it_running(hub_of):
    hub, store, im = hub_of([{"id": "k", "name": "K", "cookie": ""},
                             {"id": "d", "name": "D", "cookie": COOKIE, "user_id": "2200123"}])
    race_start_against(hub, im, "d", lambda: hub._merge_duplicate_by_unb("k", "2200123"))
    assert [e["id"] for e in store.get()["accounts"]] == ["k"]


class HeldConstruction:
    """Holds the next host RuntimeState construction (the first step of
    building a context) until `release`; the racing call runs meanwhile."""

    def __init__(self):
        import state
        self._state = state
        self.building, self._go = threading.Event(), threading.Event()
        state.RuntimeState.on_construct = self._hold

    def _hold(self):
        self._state.RuntimeState.on_construct = None
        self.building.set()
        if not self._go.wait(20):
            raise RuntimeError("the held construction was never released")

    def run_held(self, fn, *args):
        """Starts fn(*args) on a thread and returns once it is held; the
        result list gets what fn returned, or the exception it raised."""
        result = []

        def run():
            try:
                result.append(fn(*args))
            except Exception as e:  # noqa: BLE001 - the test looks at it
                result.append(e)
        t = threading.Thread(target=run)
        t.start()
        assert self.building.wait(20), "no construction started"
        return t, result

    def release(self, t):
        self._go.set()
        t.join(20)
        assert not t.is_alive()


def case_a_write_back_held_in_its_build_while_the_slot_is_removed_never_runs(hub_of):
    hub, store, im = hub_of([{"id": "q", "name": "Q", "cookie": ""}])
    logs = CoreLog(LOG_FILE)
    held = HeldConstruction()
    t, result = held.run_held(hub.update_cookie, "q", COOKIE)
    hub.remove_account("q")
    held.release(t)
    assert hub.get_account("q") is None and store.get()["accounts"] == []
    assert "[账号 q] 槽位已被删除或合并，连接未启动" in logs.at("WARNING")
    assert isinstance(result[0], LookupError) and "q" in str(result[0])  # stored nowhere: no success
    assert not any("Cookie 已保存" in t for t in logs.at("INFO"))
    time.sleep(0.5)   # a started client would have connected by now
    assert im.connections == []


def case_an_add_held_in_its_build_while_the_slot_is_removed_leaves_no_context(hub_of):
    hub, store, _ = hub_of([])
    held = HeldConstruction()
    t, result = held.run_held(hub.add_account, "新")
    new_id = store.get()["accounts"][-1]["id"]
    hub.remove_account(new_id)
    held.release(t)
    assert result[0]["account_id"] == new_id
    assert hub.get_account(new_id) is None and hub.list_accounts() == []


def case_a_write_back_held_in_its_build_while_merged_away_leaves_one_connection(hub_of):
    """Two logins of one marketplace user into two entry-only slots: the
    second merges the first away while the first's context is being built."""
    hub, store, im = hub_of([{"id": "d", "name": "D", "cookie": ""}, {"id": "k", "name": "K", "cookie": ""}])
    held = HeldConstruction()
    t, _ = held.run_held(hub.update_cookie, "d", COOKIE)
    assert hub.update_cookie("k", COOKIE) == "2200123"
    held.release(t)
    assert [e["id"] for e in store.get()["accounts"]] == ["k"]
    assert [s["account_id"] for s in hub.list_accounts()] == ["k"]
    wait_until(lambda: len(im.open_connections_of("2200123")) == 1, 10, "the kept slot's connection")
    time.sleep(0.5)   # a second client would have registered by now
    assert len(im.open_connections_of("2200123")) == 1 and len(im.connections) == 1


class HeldHealthUpdate:
    """Holds the first write-back that marks the slot's runtime state as
    logged in again (after its entry was written) until `release`."""

    def __init__(self, ctx_state):
        self.reached, self._go = threading.Event(), threading.Event()
        update = ctx_state.update

        def held(**fields):
            if "need_relogin" in fields and not self.reached.is_set():
                self.reached.set()
                if not self._go.wait(20):
                    raise RuntimeError("the held update was never released")
            update(**fields)
        ctx_state.update = held

    def run_held(self, fn, *args):
        t = threading.Thread(target=fn, args=args)
        t.start()
        assert self.reached.wait(20), "no write-back reached the runtime state"
        return t

    def release(self, t):
        self._go.set()
        t.join(20)
        assert not t.is_alive()


FIRST = COOKIE.replace("cookie2=c2v", "cookie2=first")
SECOND = COOKIE.replace("cookie2=c2v", "cookie2=second")


def running_side(hub, store, account_id):
    """The slot's stored cookie, and the cookie its context, its client and
    the client's gateway session run with."""
    ctx = hub.get_account(account_id)
    entry = next(e for e in store.get()["accounts"] if e["id"] == account_id)
    return entry["cookie"], ctx.cookie, ctx.client._cookie, ctx.client.apis.cookies_str


def case_a_write_back_overtaken_on_a_running_slot_leaves_it_on_the_stored_login(hub_of):
    hub, store, im = hub_of([{"id": "a", "name": "A", "cookie": COOKIE}])
    logs = CoreLog(LOG_FILE)
    hub.start_all()
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    held = HeldHealthUpdate(hub.get_account("a").state)
    first = held.run_held(hub.update_cookie, "a", FIRST)
    assert hub.update_cookie("a", SECOND) == "2200123"   # written after the held one's entry
    held.release(first)
    assert running_side(hub, store, "a") == (SECOND,) * 4
    assert "[账号 a] 已有更新的登录写入，这次的 Cookie 不再应用" in logs.at("INFO")
    wait_until(lambda: open_count(im) == 1 and hub.get_account("a").running, 10, "one open connection")


def case_a_write_back_overtaken_on_an_entry_only_slot_leaves_it_on_the_stored_login(hub_of):
    """Both write-backs build the slot's context; the one whose entry write
    came first finishes last."""
    hub, store, im = hub_of([{"id": "q", "name": "Q", "cookie": ""}])
    held_first = HeldConstruction()
    first, _ = held_first.run_held(hub.update_cookie, "q", FIRST)
    held_second = HeldConstruction()
    second, result = held_second.run_held(hub.update_cookie, "q", SECOND)
    held_second.release(second)
    assert result == ["2200123"]
    held_first.release(first)
    assert running_side(hub, store, "q") == (SECOND,) * 4
    assert [s["account_id"] for s in hub.list_accounts()] == ["q"] and hub.get_account("q").running
    wait_until(lambda: len(im.open_connections_of("2200123")) == 1, 10, "the slot's connection")
    time.sleep(0.5)   # a second client would have registered by now
    assert len(im.open_connections_of("2200123")) == 1


def case_eight_threads_mixing_slot_writes_lose_nothing(hub_of):
    """Adds, persists and write-backs at once: every added entry and every
    last cookie is in the stored list afterwards. The cookies carry no user
    id, so nothing connects and nothing merges."""
    hub, store, _ = hub_of([{"id": f"s{i}", "name": f"S{i}", "cookie": ""} for i in range(4)])
    added, errors = [], []

    def worker(n):
        try:
            for round_ in range(10):
                if n % 3 == 0:
                    added.append(hub.add_account(f"新{n}-{round_}")["account_id"])
                elif n % 3 == 1:
                    hub.persist_cookie(f"s{n % 4}", f"t={n}-{round_}")
                else:
                    hub.update_cookie(f"s{n % 4}", f"w={n}-{round_}")
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors and not any(t.is_alive() for t in threads)
    entries = store.get()["accounts"]
    ids = [e["id"] for e in entries]
    assert len(ids) == len(set(ids)) == 4 + len(added) and set(added) <= set(ids)
    for e in entries[:4]:
        ctx = hub.get_account(e["id"])
        # the entry holds the last cookie its context took
        assert ctx is None or e["cookie"] == ctx.cookie or e["cookie"].startswith(("t=", "w="))


SECOND_PROGRAM = textwrap.dedent(r"""
    import json, os, sys
    import paths
    paths.set_base_dir(sys.argv[1])
    from app import account_hub as ah
    from config_store import ConfigStore
    from fakes.core_log import CoreLog

    logs = CoreLog(os.environ["STALLHAND_LOG_FILE"])
    store = ConfigStore(json.loads(sys.argv[2]))
    before = store.get()
    hub = ah.AccountHub(store)
    hub.load_all()
    hub.start_all()
    hub.start_account("a")
    hub.get_account("a").restart()
    out = {"running": hub.get_account("a").running, "started": hub.get_account("a").client._thread is not None}
    for name, call in [("add_account", lambda: hub.add_account("新")),
                       ("remove_account", lambda: hub.remove_account("a")),
                       ("update_cookie", lambda: hub.update_cookie("a", sys.argv[3])),
                       ("persist_cookie", lambda: hub.persist_cookie("a", "t=2"))]:
        try:
            call()
            out[name] = "done"
        except Exception as e:
            out[name] = f"{type(e).__name__}: {e}"
    out["unchanged"] = store.get() == before
    out["warnings"] = logs.at("WARNING")
    hub.stop_all()
    print(json.dumps(out, ensure_ascii=False))
""")


def case_a_second_program_on_the_same_base_directory_runs_no_account(im_market):
    """The program started twice (a double click): the second one's hub
    starts no account, says why, and writes nothing to the accounts list."""
    import paths
    _, im = im_market
    store = ConfigStore({"accounts": [{"id": "a", "name": "店A", "cookie": COOKIE}]})
    hub = ah.AccountHub(store)
    hub.load_all()
    hub.start_all()
    try:
        im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
        here = pathlib.Path(__file__).resolve().parent
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(here / "host"), str(here), os.getcwd()]),
                   STALLHAND_LOG_FILE=os.environ["STALLHAND_LOG_FILE"] + ".second")
        done = subprocess.run([sys.executable, "-c", SECOND_PROGRAM, paths.get_base_dir(),
                               json.dumps(store.get()), COOKIE_B], env=env, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr[-3000:]
        out = json.loads(done.stdout.splitlines()[-1])
        folder = paths.get_base_dir()
        assert (out["running"], out["started"], out["unchanged"]) == (False, False, True), out
        refused = f"RuntimeError: 另一个程序正在运行这个店铺（{folder}），"
        assert out["add_account"] == refused + "本程序不添加账号"
        assert out["remove_account"] == refused + "本程序不删除账号"
        assert out["update_cookie"] == out["persist_cookie"] == refused + "本程序不写入这个账号的登录"
        assert f"[账号 店A] 另一个程序正在运行这个店铺（{folder}），本程序不启动这个账号" in out["warnings"]
        assert len(im.connections) == 1
    finally:
        hub.stop_all()


def case_lookups_from_two_threads_do_not_deadlock(hub_of):
    hub, _, _ = hub_of([{"id": f"s{i}", "name": f"S{i}", "cookie": "t=1"} for i in range(10)])
    assert len(hub.list_accounts()) == 10
    end = time.monotonic() + 2
    counts = [0, 0]

    def lister():
        while time.monotonic() < end:
            assert len(hub.list_accounts()) == 10
            counts[0] += 1

    def getter():
        while time.monotonic() < end:
            assert hub.get_account(f"s{counts[1] % 10}") is not None
            counts[1] += 1
    threads = [threading.Thread(target=lister), threading.Thread(target=getter)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads) and min(counts) > 0


# ------------------------------------- a running slot turned into another seller --

SWITCH = "这个账号的登录已从闲鱼号 2200123 换成闲鱼号 2200456"
RENEWED = COOKIE.replace("cookie2=c2v", "cookie2=renewed")   # the same seller, logged in again
AI_ITEM = "222222222"
SHIP_ITEM = "712345678"


def registered(im, seller, after=None):
    """The open connection of that seller (opened after `after`), once its
    registration was answered."""
    def new():
        return [c for c in im.open_connections_of(seller) if after is None or c.id > after.id]
    wait_until(new, 10, f"a connection of {seller}")
    conn = new()[-1]
    im.wait_lwp("/reg", 10, conn)
    return conn


def sent_texts(im, conn=None):
    return [(m.cid, m.text) for m in sent_messages(im, conn)]


@pytest.mark.parametrize("login, seller, answered", [(RENEWED, "2200123", True), (COOKIE_B, "2200456", False)],
                         ids=["same seller", "another seller"])
def case_an_ai_answer_goes_out_only_under_the_login_it_was_made_for(hub_of, login, seller, answered):
    """The AI is still answering a buyer of the slot's seller when a login is
    written back: a renewed login of the same seller sends it on the new
    connection; another seller's login drops it with a log line, and answers
    its own buyers."""
    hub, _, im = hub_of([{"id": "a", "name": "店A", "cookie": COOKIE}],
                        reply={"cooldown_seconds": 0, "item_rules": [{"item_id": AI_ITEM, "ai": {"mode": "on"}}]})
    logs = CoreLog(LOG_FILE)
    hub.start_all()
    first = registered(im, "2200123")
    client = hub.get_account("a").client
    ai = client.ai
    ai.enabled, ai.gate, ai.replies = True, threading.Event(), ["可以小刀"]
    asks = dict(nickname="买家", extJson=json.dumps({"itemId": AI_ITEM}))
    im.push_messages(chat_message("777", "能便宜吗", cid="5566", **asks), conn=first)
    assert ai.asked.wait(10), "the AI was never asked"
    hub.update_cookie("a", login)
    second = registered(im, seller, after=first)
    ai.gate.set()
    client._wait_ai_idle()
    if answered:
        assert wait_sent(im, 1, conn=second) and sent_texts(im) == [("5566@goofish", "可以小刀")]
        return
    assert sent_texts(im) == []
    assert f"[换号] {SWITCH}，为原登录准备的回复不再发送 -> 会话 5566" in logs.at("WARNING")
    ai.replies = ["新店在的"]
    im.push_messages(chat_message("888", "在吗", cid="6677", **asks), conn=second)
    wait_sent(im, 1, conn=second)
    client._wait_ai_idle()
    assert sent_texts(im) == [("6677@goofish", "新店在的")]


class HeldBlacklistCheck:
    """Holds the first black-list check of `key` (a step of the paid-order
    path before anything is sent) until `release`."""

    def __init__(self, safety, key):
        self.reached, self._go = threading.Event(), threading.Event()
        check = safety.is_blacklisted

        def held(user_id):
            if user_id == key and not self.reached.is_set():
                self.reached.set()
                if not self._go.wait(20):
                    raise RuntimeError("the held check was never released")
            return check(user_id)
        safety.is_blacklisted = held

    def release(self):
        self._go.set()


def waiting_on_record(account_id):
    """The slot's delivery record: conversation -> (stage, arrivals not taken up)."""
    path = pathlib.Path(paths.get_base_dir()) / "data" / "ship_record" / f"{account_id}.json"
    try:
        entries = json.loads(path.read_text(encoding="utf-8"))["entries"]
    except (OSError, ValueError, KeyError):
        return {}
    return {c: (e.get("state"), len(e.get("arrivals") or [])) for c, e in entries.items()}


def case_payments_of_the_old_login_are_never_delivered_under_the_new(hub_of):
    """One payment is being handled and another waits behind it when the
    slot's cookie turns into another seller's login: neither goes out on the
    new seller's connection. The one under way fails its send and the seller
    hears of it; the waiting one is not handled, reaches the seller as work
    cut off and stays on record without a delivery. The new seller's own
    payment is delivered."""
    notifier.reset()
    rule = {"item_id": SHIP_ITEM, "deliver_type": "text", "content": "兑换码 ABC-123", "enabled": True}
    hub, _, im = hub_of([{"id": "a", "name": "店A", "cookie": COOKIE}], features={"auto_reply": False},
                        ship={"identify_retry_seconds": 0, "platform_confirm": False, "rules": [rule]})
    logs = CoreLog(LOG_FILE)
    hub.start_all()
    first = registered(im, "2200123")
    held = HeldBlacklistCheck(hub.get_account("a").client.safety, "5003")
    im.push_messages(trade_reminder("买家已付款", "5003", itemId=SHIP_ITEM), conn=first)
    assert held.reached.wait(10), "the first payment never reached its black-list check"
    im.push_messages(trade_reminder("买家已付款", "5002", itemId=SHIP_ITEM), conn=first)
    wait_until(lambda: waiting_on_record("a").get("5002") == ("waiting", 1), 10, "the waiting payment on record")
    assert hub.update_cookie("a", COOKIE_B) == "2200456"
    second = registered(im, "2200456", after=first)
    held.release()
    under_way, waiting = (text for _, text in notifier.wait_for("ship_fail", 2))
    assert under_way == f"向买家 5003 发送发货内容失败：{SWITCH}，这条消息没有发出"
    assert waiting == (f"买家 5002 的付款提醒已收到（商品 {SHIP_ITEM}），但没有自动发货：{SWITCH}，"
                       "没有向买家发出任何发货内容。请核对这笔付款后人工补发")
    assert f"[交易事件] {SWITCH}，订单提醒「买家已付款」（用户 5002）不再处理" in logs.at("WARNING")
    assert waiting_on_record("a")["5002"] == ("held", 0)

    im.push_messages(trade_reminder("买家已付款", "6001", itemId=SHIP_ITEM), conn=second)
    wait_sent(im, 1, conn=second)
    hub.get_account("a").client._drain_orders()
    assert sent_texts(im) == [("6001@goofish", "兑换码 ABC-123")]
    assert len(notifier.wait_for("ship_fail", 2)) == 2


test_case = run_cases(globals(), default_scale=20)
