"""app.shipper's Shipper set on a live client (app.live_link) as the account
manager wires it, with trade reminders pushed by the fake IM gateway over a
real socket and the neighbour stand-ins in place of the lister and reviewer.

The core's clock speed is fixed once per process, so each case runs in an
interpreter of its own (the `case_*` functions; the runner is `test_case`)."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

CHILD = os.environ.get("STALLHAND_SHIPPER_LIVE_CHILD") == "1"
HERE = pathlib.Path(__file__).resolve()
COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"

if CHILD:
    from app import live_link as ll
    from app import shipper as sm
    from config_store import ConfigStore
    from fakes import neighbours
    from fakes.core_log import CoreLog
    from fakes.im_fixtures import im_market  # noqa: F401
    from fakes.im_server import trade_reminder
    from fakes.waits import wait_until
    import notifier
    from state import RuntimeState

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]


@pytest.fixture
def wired(im_market):
    """A started client with a shipper wired as the account manager does it."""
    market, im = im_market
    notifier.reset()
    lister, reviewer = neighbours.install()
    store, state = ConfigStore({}), RuntimeState()
    state.user_nick = "店铺A"
    client = ll.DivuziDidova(store, state, COOKIE)
    shipper = sm.Shipper(store, client.send_text, state)
    shipper.safety = client.safety
    shipper.send_image_fn = client.send_image
    shipper.attach_user_item_provider(client.get_user_item)
    shipper.attach_buyer_provider(client.buyer_id_of)
    client.shipper = shipper
    client.ensure_started()
    yield client, shipper, im, reviewer, CoreLog(LOG_FILE)
    client.stop()
    wait_until(lambda: client._thread is None or not client._thread.is_alive(), 10, "the loop to end")
    neighbours.uninstall()


def case_a_completed_trade_reaches_the_review_queue(wired):
    client, shipper, im, reviewer, logs = wired
    assert client.shipper is shipper
    im.wait_lwp("/reg", 10, im.wait_connections(1, 10)[0])
    push = trade_reminder("交易成功", "5001", orderId="3300000042", itemId="712345678")
    im.push_messages(push, trade_reminder("交易成功", "5001"), trade_reminder("买家已付款", "5002"))
    entry, = reviewer.wait(1)
    assert [k for k, _ in entry] == ["order_id", "item_id", "buyer_id", "raw_text"]
    values = dict(entry)
    assert (values["order_id"], values["item_id"], values["buyer_id"]) == ("3300000042", "712345678", "5001")
    assert json.loads(values["raw_text"])["3"]["redReminder"] == "交易成功"
    logs.wait("INFO", lambda t: t == "检测到买家付款: 用户 5002，开始自动发货流程")
    assert "重复交易成功事件已忽略: 5001" in logs.at("DEBUG")
    assert "订单提醒: 交易成功 - 用户 5001" in logs.at("INFO")
    assert len(reviewer.entries) == 1 and set(shipper._handled) == {("5001", "rated"), ("5002", "paid")}


CASES = sorted(name for name in list(globals()) if name.startswith("case_"))

if not CHILD:
    @pytest.mark.parametrize("name", CASES, ids=[n[len("case_"):] for n in CASES])
    def test_case(name, tmp_path):
        env = {k: v for k, v in os.environ.items() if k not in ("STALLHAND_TIME_SCALE", "STALLHAND_LOG_FILE")}
        env.update(STALLHAND_SHIPPER_LIVE_CHILD="1", STALLHAND_TIME_SCALE="20",
                   STALLHAND_LOG_FILE=str(tmp_path / "core.log"), STALLHAND_LOG_QUIET="1")
        done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                               "-o", "python_functions=case_*", f"{HERE}::{name}"],
                              env=env, cwd=os.getcwd(), capture_output=True, text=True, timeout=240)
        assert done.returncode == 0, done.stdout[-8000:] + done.stderr[-4000:]
