"""The fake sold-order book, checked on its own and through the real client
over loopback HTTP: the shipper's tests can only be as right as this peer."""
import time

from fakes.core_log import use_core_env  # noqa: E402

use_core_env()

from app import market_apis as ma  # noqa: E402
from fakes import sold_orders as so  # noqa: E402

COOKIE = "unb=2200123; tracknick=seller; _m_h5_tk=abc123_1700000000000; cookie2=c2v"


def test_list_pages_newest_first_and_late_orders():
    book = so.SoldOrderBook()
    book.add("1", "777", "b1", total_price="9.90")
    book.add("2", "888", "b2", pay_time=None)
    book.add("3", "777", "b3", listed_after=2)
    ids = lambda answer: [e["commonData"]["orderId"] for e in answer["module"]["items"]]  # noqa: E731
    assert ids(book.list_page({"pageNumber": 1, "rowsPerPage": 50})) == ["2", "1"]
    assert ids(book.list_page({"pageNumber": 1, "rowsPerPage": 1})) == ["2"]
    third = book.list_page({"pageNumber": 1, "rowsPerPage": 50})
    assert ids(third) == ["3", "2", "1"]
    assert ids(book.list_page({"pageNumber": 2, "rowsPerPage": 2})) == ["1"]
    second = third["module"]["items"][1]
    assert "paySuccessTime" not in second["commonData"]
    first = third["module"]["items"][2]
    assert first["commonData"]["orderStatus"] == "待发货"
    assert first["priceVO"]["totalPrice"] == "9.90"
    assert first["buyerInfoVO"]["receiverPhone"]  # personal data the shipper must drop
    assert time.mktime(time.strptime(first["commonData"]["paySuccessTime"], "%Y-%m-%d %H:%M:%S")) <= time.time()
    assert book.list_calls == 4


def test_consign_once_then_refused():
    book = so.SoldOrderBook()
    book.add("1", "777", "b1")
    assert book.consign({"orderId": "1"}) == {}
    assert book.status("1") == so.SHIPPED
    for order_id in ("1", "404"):
        try:
            book.consign({"orderId": order_id})
        except so.Refused as e:
            assert e.code.startswith("FAIL_BIZ_")
        else:
            raise AssertionError("a second confirmation must be refused")
    assert book.consign_count("1") == 2
    listed = book.list_page({"pageNumber": 1, "rowsPerPage": 20})["module"]["items"]
    assert listed[0]["commonData"]["orderStatus"] == so.SHIPPED


def test_through_the_real_client(market):
    book = so.install(market, so.SoldOrderBook())
    book.add("1001", "777", "b1", buyer_nick="小王", total_price="12.50")
    api = ma.MarketApis(COOKIE)
    answer = api.list_sold_orders(page=1, rows=50, query_code="ALL")
    (element,) = answer["module"]["items"]
    assert element["commonData"]["orderId"] == "1001"
    assert book.list_asks[0]["rowsPerPage"] == 50 and book.list_asks[0]["queryCode"] == "ALL"

    assert not api.confirm_shipping("1001").get("error")
    assert book.status("1001") == so.SHIPPED
    refused = api.confirm_shipping("1001")
    assert refused.get("error")
    assert book.consign_count("1001") == 2
    assert [r.api for r in market.gateway_requests()] == [so.ORDER_LIST_API, so.CONSIGN_API, so.CONSIGN_API]


def test_each_seller_sees_and_confirms_only_its_own_orders(market):
    """Two sellers on one gateway: the cookie's unb picks the orders listed,
    and a confirmation through the other seller's client is refused."""
    book = so.install(market, so.SoldOrderBook())
    book.add("2001", "777", "b1", seller_id="2200123")
    book.add("2002", "888", "b2", seller_id="2200456")
    book.add("2003", "999", "b3")                     # nobody's: every seller's
    mine = ma.MarketApis(COOKIE)
    theirs = ma.MarketApis(COOKIE.replace("unb=2200123", "unb=2200456"))
    listed = [e["commonData"]["orderId"] for e in mine.list_sold_orders(page=1, rows=50)["module"]["items"]]
    assert listed == ["2003", "2001"]
    assert theirs.confirm_shipping("2001").get("error")
    assert book.status("2001") == so.PENDING
    assert not mine.confirm_shipping("2001").get("error")
    assert not theirs.confirm_shipping("2002").get("error")
    assert book.status("2002") == so.SHIPPED
