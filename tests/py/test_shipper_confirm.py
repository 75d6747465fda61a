"""What app.shipper binds of the order resolution and the platform's shipping
confirmation, against the real MarketApis on the fake gateway and its
sold-order book (fakes.sold_orders). The ladder and the notes are covered in
depth by the C++ tests; these check the bound forms, the buyer mend and the
one-confirmation guarantee with real retry threads."""
import threading
import time

import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import market_apis as ma  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import neighbours  # noqa: E402
from fakes import sold_orders as so  # noqa: E402
from fakes.waits import wait_until  # noqa: E402
import notifier  # noqa: E402
from state import RuntimeState  # noqa: E402

COOKIE = "unb=2200123; tracknick=seller; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
ITEM = "712345678"
BUYERS = {"cidA": "buyerA", "cidB": "buyerB", "cidA2": "buyerA"}  # conversation id -> the buyer's marketplace id
RETRY = sm.PLATFORM_SHIP_RETRY_INTERVAL / SCALE     # real seconds between two retries


# The shipper keeps its delivery record under the base directory: a fresh one for every test.
pytestmark = pytest.mark.usefixtures("base_dir")


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


def wire(market, book):
    """A shipper of account acc1 whose lister hands out a real client on the fake gateway."""
    so.install(market, book)
    lister, _ = neighbours.install()
    state = RuntimeState()
    state._account_id, state.user_nick = "acc1", "店铺A"
    s = sm.Shipper(ConfigStore({}), lambda *a: None, state)
    s.attach_buyer_provider(lambda key: BUYERS.get(key, ""))
    lister.pairs["acc1"] = (ma.MarketApis(COOKIE), "店铺A")
    return s


@pytest.fixture
def env(market):
    notifier.reset()
    yield market
    neighbours.uninstall()


def fails():
    return [c for c in notifier.calls if c[0] == "ship_fail"]


def test_pending_rows_and_the_resolution_as_the_host_reads_them(env):
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "buyerA", buyer_nick="小王", total_price="12.50")
    book.add("9002", "800000001", "buyerC", status=so.SHIPPED)
    s = wire(env, book)
    rows = s._pending_orders()
    assert [list(r) for r in rows] == [["order_id", "item_id", "buyer_id", "buyer_nick", "status", "pay_time",
                                        "pay_ts", "amount"]]
    row, = rows
    assert (row["order_id"], row["buyer_nick"], row["amount"]) == ("9001", "小王", 12.5)
    assert "13800000000" not in repr(rows) and "浙江省" not in repr(rows)   # the buyer's personal data stays out
    assert s._resolve_order_id("convA", ITEM, "cidA") == ("9001", f"按「买家 buyerA + 商品 {ITEM}」唯一命中（付款时间 "
                                                          f"{row['pay_time']}，买家 小王）")
    assert s._last_resolved_order == row
    assert sm.Shipper._parse_order_time("2024-13-01 00:00:00") is None
    assert sm.Shipper._order_amount({"auctionPrice": "3.5", "buyNum": "2"}) == 7.0
    assert s._ship_window_seconds() == 7200.0
    assert s._confirm_platform_shipping("convA", ITEM, "cidA") is True
    assert s._last_paid_amount == 12.5 and list(s._shipped_orders) == ["9001"]
    assert s._ship_order("9001", "重复", "convA") is True                          # confirmed already: no request
    assert book.consign_count("9001") == 1 and not fails()
    assert s._ship_order("9002", "手动", "convC") is False                         # refused by the gateway
    assert fails()[-1][1][1].startswith("买家 convC 的订单 9002 平台发货失败：")


def test_another_buyers_pending_order_is_never_this_payment(env, logs):
    """Buyer A's order of the item is pending; buyer B pays for the same item
    before B's order is listed: B's confirmation waits for B's own order."""
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "buyerA")
    book.add("9002", ITEM, "buyerB", listed_after=2)
    s = wire(env, book)
    assert s._confirm_platform_shipping("convB", ITEM, "cidB") == sm.PLATFORM_SHIP_DEFERRED
    assert book.status("9001") == so.PENDING and book.consigns == []
    assert s._confirm_platform_shipping("convA", ITEM, "cidA") is True           # A's own order, A's confirmation
    wait_until(lambda: book.status("9002") == so.SHIPPED, 4 * RETRY + 10, "B's order confirmed by the retry")
    logs.wait("SUCCESS", lambda t: t.startswith("[平台发货] 订单 9002 已在闲鱼确认发货"))
    assert book.consigns == ["9001", "9002"] and not fails()


def test_an_order_confirmed_for_the_buyers_other_conversation_is_not_this_payments(env):
    """Buyer A pays in two conversations. The list still shows A's first
    order pending once confirmed; the second payment (its item unknown, so
    the buyer level decides) is no repeat of the first: it waits for its own
    order instead of passing as shipped."""
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "buyerA", status_lag=10)
    s = wire(env, book)
    assert s._confirm_platform_shipping("convA", ITEM, "cidA") is True
    order, note = s._resolve_order_id("convA2", "", "cidA2")
    assert order == "" and not note.startswith(sm.RESOLVE_ALREADY_SHIPPED)
    assert s._confirm_platform_shipping("convA2", "", "cidA2") == sm.PLATFORM_SHIP_DEFERRED
    # the same payment pushed again is still a repeat
    assert s._resolve_order_id("convA", ITEM, "cidA")[1].startswith(sm.RESOLVE_ALREADY_SHIPPED)
    book.add("9002", "", "buyerA")
    wait_until(lambda: book.status("9002") == so.SHIPPED, 4 * RETRY + 10, "the second order by the retry")
    assert book.consigns == ["9001", "9002"] and not fails()


def test_a_row_without_a_buyer_is_no_certain_match_for_a_known_buyer(env):
    """Buyer B pays; the list shows only a row of the item without a buyer
    (another payment's, as it turns out). B's confirmation waits for B's own
    order instead of confirming that row at once."""
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "")
    book.add("9002", ITEM, "buyerB", listed_after=1)
    s = wire(env, book)
    assert s._confirm_platform_shipping("convB", ITEM, "cidB") == sm.PLATFORM_SHIP_DEFERRED
    assert book.consigns == []
    wait_until(lambda: book.status("9002") == so.SHIPPED, 4 * RETRY + 10, "B's own order by the retry")
    assert book.consigns == ["9002"] and book.status("9001") == so.PENDING and not fails()


def test_worker_and_retry_thread_racing_for_one_order_send_one_consign(env, logs):
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "buyerA")
    consign = book.consign

    def slow_consign(data, seller=None):         # in flight a while (well inside the request's deadline)
        time.sleep(RETRY * 0.4)
        return consign(data, seller)
    book.consign = slow_consign
    s = wire(env, book)
    s._schedule_platform_ship_retry("convA", ITEM, "cidA")
    results = []

    def worker():                                # starts as the retry thread resolves
        wait_until(lambda: book.list_calls >= 1, RETRY + 10, "the retry's first try")
        results.append(s._confirm_platform_shipping("convA", ITEM, "cidA"))
    t = threading.Thread(target=worker)
    t.start()
    t.join(2 * RETRY + 20)
    # Whichever came second saw the order in flight or confirmed and stood back.
    logs.wait("INFO", lambda t: t == "[平台发货] 延迟重试发现该单已处理，停止" or t.startswith("[平台发货] 跳过重复推送"),
              timeout=RETRY + 10)
    logs.wait("SUCCESS", lambda t: t.startswith("[平台发货] 订单 9001 已在闲鱼确认发货"), timeout=RETRY + 10)
    assert results == [True] and book.consign_count("9001") == 1 and not fails()


def test_a_dropped_shipper_still_confirms_its_deferred_order(env, logs):
    """A rebuilt slot drops the old shipper while its retry waits: the retry
    still reaches the account's client and confirms, under the shop's label."""
    import gc
    book = so.SoldOrderBook()
    book.add("9001", ITEM, "buyerA", listed_after=1)
    s = wire(env, book)
    assert s._confirm_platform_shipping("convA", ITEM, "cidA") == sm.PLATFORM_SHIP_DEFERRED
    del s
    gc.collect()
    wait_until(lambda: book.status("9001") == so.SHIPPED, 4 * RETRY + 10, "the dropped shipper's retry")
    assert book.consigns == ["9001"] and not fails()
