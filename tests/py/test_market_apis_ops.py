"""The business operations of app.market_apis.MarketApis as the host and the
other subsystems see them, against the loopback fake marketplace over real
HTTP, with the core's clock sped up."""
import json
import math
import socket
import threading
import time

import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()
WAIT = 1.0 / SCALE  # the ladder's 1-second wait, in real seconds

from app import market_apis as ma  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import market_ops as fo  # noqa: E402
from fakes import upload as fu  # noqa: E402

COOKIE = "unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
RISK_TEXT = "触发风控（滑块验证）。请打开闲鱼网页版 goofish.com -> 消息页，完成滑块验证后重新复制 Cookie"
SESSION_TEXT = "登录态已失效（服务端会话过期），请到「账号管理」重新扫码登录"
OTHER = "FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙"
NOT_RESENT = "请求可能已送达闲鱼，为免重复提交未重发，请到闲鱼确认结果后再处理: "


@pytest.fixture
def logs():
    """The core's log lines written since the fixture was made."""
    return CoreLog(LOG_FILE)


@pytest.fixture
def api(market):
    return ma.MarketApis(COOKIE)


def only_request(market, api_name):
    (req,) = market.gateway_requests(api_name)
    return req


# ---------------------------------------------------------------- module --

def test_module_constants_and_status_texts(market):
    host = ma.MTOP_HOST
    assert ma.ITEM_DETAIL_URL == host + "/h5/mtop.taobao.idle.pc.detail/1.0/"
    for api_name, url, version in [
        (ma.ORDER_LIST_API, ma.ORDER_LIST_URL, "1.0"), (ma.ORDER_DETAIL_API, ma.ORDER_DETAIL_URL, "1.0"),
        (ma.CONSIGN_API, ma.CONSIGN_URL, "1.0"), (ma.RATE_API, ma.RATE_URL, "1.0"),
        (ma.POLISH_API, ma.POLISH_URL, "1.0"), (ma.RECOMMEND_API, ma.RECOMMEND_URL, "2.0"),
        (ma.LOCATION_API, ma.LOCATION_URL, "1.0"), (ma.PUBLISH_API, ma.PUBLISH_URL, "1.0"),
        (ma.EDIT_API, ma.EDIT_URL, "1.0"), (ma.DELETE_API, ma.DELETE_URL, "1.1"),
        (ma.MY_ITEM_API, ma.MY_ITEM_URL, "1.0"), (ma.SESSION_SYNC_API, ma.SESSION_SYNC_URL, "3.0"),
    ]:
        assert url == f"{host}/h5/{api_name}/{version}/"
    assert ma.DELETE_API == "com.taobao.idle.item.delete"
    assert (ma.SPM_ORDER, ma.SPM_IM, ma.SPM_PUBLISH, ma.SPM_ITEM) == (
        "a21ybx.order-detail.0.0", "a21ybx.im.0.0", "a21ybx.publish.0.0", "a21ybx.item.0.0")
    assert list(ma.IMG_UPLOAD_PARAMS.items()) == [("floderId", "0"), ("appkey", "mk_talk"), ("_input_charset", "utf-8")]
    assert ma.IMG_UPLOAD_URL.endswith("/api/upload.api")
    assert ma.ITEM_STATUS_MAP == {"0": "在售", "1": "已下架"}
    assert list(ma.PUBLISH_STATUS) == ["ON_SALE", "DRAFT", "AUDIT", "OFF_SHELF", "REJECT"]
    for code, text in [(0, "在售"), ("0", "在售"), (1, "已下架"), (" 1 ", "已下架"), (None, "未知"), ("", "未知"),
                       ("  ", "未知"), ("在售", "在售"), (2, "2"), (" 审核中 ", "审核中")]:
        assert ma.normalize_item_status(code) == text
    assert ma.normalize_item_status(code=0) == "在售"


# ---------------------------------------------------------------- recorded requests --

# name, call, api, version, spm_cnt (None: the frame's default tags), valueType, data text
REQUESTS = [
    ("item-info", lambda a: a.get_item_info(123456789012), "mtop.taobao.idle.pc.detail", "1.0", None, False,
     '{"itemId":"123456789012"}'),
    ("sold-orders-defaults", lambda a: a.list_sold_orders(), "mtop.taobao.idle.trade.merchant.sold.get", "1.0",
     "a21ybx.order-detail.0.0", True,
     '{"pageNumber":1,"rowsPerPage":20,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"}'),
    ("sold-orders-shipper", lambda a: a.list_sold_orders(1, 50, "ALL"), "mtop.taobao.idle.trade.merchant.sold.get",
     "1.0", "a21ybx.order-detail.0.0", True,
     '{"pageNumber":1,"rowsPerPage":50,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"}'),
    ("sold-orders-empty-code", lambda a: a.list_sold_orders(page="3", rows=10, query_code=""),
     "mtop.taobao.idle.trade.merchant.sold.get", "1.0", "a21ybx.order-detail.0.0", True,
     '{"pageNumber":3,"rowsPerPage":10,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"}'),
    ("order-list", lambda a: a.get_order_list(page=2, page_size=30), "mtop.taobao.idle.trade.merchant.sold.get", "1.0",
     "a21ybx.order-detail.0.0", True,
     '{"pageNumber":2,"rowsPerPage":30,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"}'),
    ("order-detail", lambda a: a.get_order_detail(987), "mtop.idle.web.trade.order.detail", "1.0",
     "a21ybx.order-detail.0.0", True, '{"tid":"987"}'),
    ("confirm-shipping", lambda a: a.confirm_shipping("3001"), "mtop.taobao.idle.logistic.consign.dummy", "1.0",
     "a21ybx.im.0.0", False, '{"orderId":"3001","tradeText":"","picList":[],"newUnconsign":true}'),
    ("confirm-shipping-pics", lambda a: a.confirm_shipping("3001", trade_text="已发货", pic_list=[{"u": 1}]),
     "mtop.taobao.idle.logistic.consign.dummy", "1.0", "a21ybx.im.0.0", False,
     '{"orderId":"3001","tradeText":"已发货","picList":[{"u":1}],"newUnconsign":true}'),
    ("rate-default-content", lambda a: a.rate_order("9"), "mtop.taobao.idle.trade.rate", "1.0", None, False,
     '{"orderId":"9","rateType":1,"rateStar":5,"rateContent":"不错的买家，交易愉快","anony":false}'),
    ("rate-reviewer", lambda a: a.rate_order("9", item_id="7788", rating="4", content="好评，爽快"),
     "mtop.taobao.idle.trade.rate", "1.0", None, False,
     '{"orderId":"9","rateType":1,"rateStar":4,"rateContent":"好评，爽快","anony":false,"itemId":"7788"}'),
    ("rate-empty-content", lambda a: a.rate_order("9", content=""), "mtop.taobao.idle.trade.rate", "1.0", None, False,
     '{"orderId":"9","rateType":1,"rateStar":5,"rateContent":"","anony":false}'),
    ("polish", lambda a: a.polish_item("556677"), "mtop.taobao.idle.item.polish", "1.0", None, False,
     '{"itemId":"556677"}'),
    ("location", lambda a: a.get_default_location(), "mtop.taobao.idle.local.poi.get", "1.0", "a21ybx.publish.0.0",
     False, '{"longitude":121.4737,"latitude":31.2304}'),
    ("publish", lambda a: a.publish_item({"title": "中文", "quantity": 1, "price": "990"}),
     "mtop.idle.pc.idleitem.publish", "1.0", "a21ybx.publish.0.0", False,
     '{"title":"中文","quantity":1,"price":"990"}'),
    ("edit", lambda a: a.edit_item({"itemId": "1", "title": "新标题"}), "mtop.taobao.idle.item.edit", "1.0", None, False,
     '{"itemId":"1","title":"新标题"}'),
    ("edit-price", lambda a: a.edit_price("123", 9.9), "mtop.taobao.idle.item.edit", "1.0", None, False,
     '{"itemId":"123","price":"9.9"}'),
    ("edit-price-whole", lambda a: a.edit_price(123, 12.0), "mtop.taobao.idle.item.edit", "1.0", None, False,
     '{"itemId":"123","price":"12.0"}'),
    ("offshelf", lambda a: a.offshelf_item("  8812 "), "com.taobao.idle.item.delete", "1.1", "a21ybx.item.0.0", False,
     '{"itemId":"8812"}'),
    ("offshelf-number", lambda a: a.offshelf_item(8812), "com.taobao.idle.item.delete", "1.1", "a21ybx.item.0.0",
     False, '{"itemId":"8812"}'),
    ("my-items", lambda a: a.list_my_items(page=2, page_size=20), "mtop.idle.web.xyh.item.list", "1.0",
     "a21ybx.item.0.0", False, '{"needGroupInfo":true,"pageNumber":2,"userId":"2200123","pageSize":20}'),
    ("session-sync", lambda a: a.session_sync(), "mtop.taobao.idlemessage.pc.session.sync", "3.0", "a21ybx.im.0.0",
     False, '{"fetchNum":50}'),
]


@pytest.mark.parametrize("call, api_name, version, spm, value_type, data",
                         [r[1:] for r in REQUESTS], ids=[r[0] for r in REQUESTS])
def test_recorded_request(market, api, call, api_name, version, spm, value_type, data):
    call(api)
    req = only_request(market, api_name)
    assert (req.method, req.host, req.path) == ("POST", fm.GATEWAY_HOST, f"/h5/{api_name}/{version}/")
    assert req.q("v") == version and req.q("api") == api_name
    assert req.field("data") == data
    assert req.q("sign") == fm.sign_of("abc123", req.q("t"), data)
    keys = [k for k, _ in req.query]
    if spm is None:
        assert req.q("spm_cnt") == "a21ybx.im.0.0" and "spm_pre" in keys and "log_id" in keys
    else:
        assert req.q("spm_cnt") == spm and "spm_pre" not in keys and "log_id" not in keys
    assert (req.q("valueType") == "string") == value_type
    if value_type:
        assert keys[-1] == "valueType"


def test_recommend_request_with_and_without_pictures(market, api):
    before = int(time.time() * 1000)
    api.recommend_category("游戏 点卡", None)
    api.recommend_category("t", [{"url": "https://img/a.png", "width": 800, "height": 600}, {}])
    first, second = market.gateway_requests(ma.RECOMMEND_API)
    assert first.path == f"/h5/{ma.RECOMMEND_API}/2.0/" and first.q("spm_cnt") == "a21ybx.publish.0.0"
    code = fo.data_of(first)["uniqueCode"]
    assert first.field("data") == (
        '{"title":"游戏 点卡","lockCpv":false,"multiSKU":false,"publishScene":"mainPublish",'
        '"scene":"newPublishChoice","description":"游戏 点卡","imageInfos":[],"uniqueCode":"' + code + '"}')
    assert code.isdigit() and int(code) >= before - 5
    pics = fo.data_of(second)["imageInfos"]
    assert pics[0] == {"extraInfo": {"isH": "false", "isT": "false", "raw": "false"}, "isQrCode": False,
                       "url": "https://img/a.png", "heightSize": 600, "widthSize": 800, "major": True, "type": 0,
                       "status": "done"}
    assert (pics[1]["url"], pics[1]["heightSize"], pics[1]["widthSize"]) == ("", 0, 0)
    assert '"imageInfos":[{"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":' \
        in second.field("data")


# ---------------------------------------------------------------- conversions and refusals --

@pytest.mark.parametrize("call, exc", [
    (lambda a: a.list_sold_orders(page=float("nan")), ValueError),
    (lambda a: a.list_sold_orders(rows=float("inf")), OverflowError),
    (lambda a: a.rate_order("1", rating="five"), ValueError),
    (lambda a: a.rate_order("1", rating=None), TypeError),
    (lambda a: a.session_sync(fetch_num=-math.inf), OverflowError),
    (lambda a: a.list_my_items(page="x"), ValueError),
    (lambda a: a.list_all_my_items(limit=float("nan")), ValueError),
    (lambda a: a.get_default_location(longitude=float("nan")), ValueError),
    (lambda a: a.publish_item({"price": float("inf")}), ValueError),
    (lambda a: a.edit_item({"price": [1.0, float("nan")]}), ValueError),
    (lambda a: a.recommend_category("t", ["not a picture"]), ValueError),
])
def test_numbers_that_do_not_convert_are_refused_before_sending(market, api, call, exc):
    with pytest.raises(exc):
        call(api)
    assert market.gateway_requests() == []


@pytest.mark.parametrize("price", [float("nan"), float("inf"), -float("inf"), "inf", " NaN "])
def test_edit_price_refuses_prices_that_are_not_finite(market, api, price):
    result = api.edit_price("123", price)
    assert result["error"].startswith("价格无效: ")
    assert market.gateway_requests() == []


def test_fractional_counts_truncate(market, api):
    api.list_sold_orders(page=2.9, rows="25")
    assert fo.data_of(only_request(market, ma.ORDER_LIST_API))["pageNumber"] == 2


# ---------------------------------------------------------------- results, ladders, credentials --

CREDENTIAL_CALLS = [
    ("get_item_info", lambda a: a.get_item_info("1")),
    ("list_sold_orders", lambda a: a.list_sold_orders()),
    ("get_order_list", lambda a: a.get_order_list()),
    ("get_order_detail", lambda a: a.get_order_detail("1")),
    ("confirm_shipping", lambda a: a.confirm_shipping("1")),
    ("rate_order", lambda a: a.rate_order("1", item_id="2", rating=5, content="x")),
    ("polish_item", lambda a: a.polish_item("1")),
    ("recommend_category", lambda a: a.recommend_category("t", [])),
    ("get_default_location", lambda a: a.get_default_location()),
    ("publish_item", lambda a: a.publish_item({"a": 1})),
    ("edit_item", lambda a: a.edit_item({"a": 1})),
    ("offshelf_item", lambda a: a.offshelf_item("1")),
    ("edit_price", lambda a: a.edit_price("1", 2.5)),
    ("list_my_items", lambda a: a.list_my_items()),
    ("list_all_my_items", lambda a: a.list_all_my_items()),
    ("session_sync", lambda a: a.session_sync()),
]


@pytest.mark.parametrize("code, text", [("FAIL_SYS_SESSION_EXPIRED::Session过期", SESSION_TEXT),
                                        ("RGV587_ERROR::SM::哎哟喂,被挤爆啦", RISK_TEXT)], ids=["cookie", "risk"])
@pytest.mark.parametrize("call", [c[1] for c in CREDENTIAL_CALLS], ids=[c[0] for c in CREDENTIAL_CALLS])
def test_credential_failures_come_back_as_records(market, api, call, code, text):
    for name in (ma.ORDER_LIST_API, ma.ORDER_DETAIL_API, ma.CONSIGN_API, ma.RATE_API, ma.POLISH_API,
                 ma.RECOMMEND_API, ma.LOCATION_API, ma.PUBLISH_API, ma.EDIT_API, ma.DELETE_API, ma.MY_ITEM_API,
                 ma.SESSION_SYNC_API, "mtop.taobao.idle.pc.detail"):
        market.route(name, lambda rec: fm.ret(code, api=rec.api))
    assert call(api) == {"error": text}
    assert len(market.gateway_requests()) == 1


def test_query_order_item_id_on_credential_failure(market, api, logs):
    market.script(ma.SESSION_SYNC_API, fm.ret("FAIL_SYS_SESSION_EXPIRED::x"))
    assert api.query_order_item_id(peer_user_id="u1") == ""
    assert logs.at("WARNING") == [f"[会话列表] 拉取失败（登录态/风控）: {SESSION_TEXT}",
                                  f"[商品反查] 会话列表拉取失败，无法反查商品: {SESSION_TEXT}"]


def test_results_pass_through_unchanged(market, api):
    market.script(ma.CONSIGN_API, fm.success({}))
    assert api.confirm_shipping("1") == {}          # shipped: success is the absence of "error"
    market.script("mtop.taobao.idle.pc.detail", fm.success({"itemDO": {"title": "标题", "soldPrice": "9.90"}}))
    assert api.get_item_info("1") == {"itemDO": {"title": "标题", "soldPrice": "9.90"}}
    market.script(ma.RATE_API, fm.success([1, 2]))
    assert api.rate_order("1") == {"raw": [1, 2]}
    market.script(ma.POLISH_API, fm.ret("FAIL_BIZ_POLISH_LIMIT::今日擦亮次数已用完"))
    assert api.polish_item("1") == {"error": "闲鱼拒绝了这次请求：今日擦亮次数已用完［FAIL_BIZ_POLISH_LIMIT］"}


@pytest.mark.parametrize("call, api_name, sends", [
    (lambda a: a.get_item_info("1"), "mtop.taobao.idle.pc.detail", 3),
    (lambda a: a.get_item_info("1", retry=2), "mtop.taobao.idle.pc.detail", 1),
    (lambda a: a.list_sold_orders(), ma.ORDER_LIST_API, 2),
    (lambda a: a.edit_item({"a": 1}), ma.EDIT_API, 2),
    (lambda a: a.session_sync(), ma.SESSION_SYNC_API, 2),
], ids=["item-info", "item-info-retry", "sold-orders", "edit", "session-sync"])
def test_ladder_limits(market, api, call, api_name, sends):
    market.route(api_name, lambda rec: fm.ret(OTHER))
    assert call(api) == {"error": "接口重试超限: " + api_name}
    assert len(market.gateway_requests(api_name)) == sends


# ---------------------------------------------------------------- publish: never twice --

def dead_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Writes the marketplace cannot take back: a second listing, a second
# confirmation of the order, a second review, a second polish against the
# daily limit, a second take-down of a deleted listing.
ONCE_ONLY = {
    "publish": (lambda a: a.publish_item({"title": "t"}), ma.PUBLISH_API, fm.success({"itemId": "2"})),
    "consign": (lambda a: a.confirm_shipping("3001"), ma.CONSIGN_API, fm.success({})),
    "rate": (lambda a: a.rate_order("3001", "1"), ma.RATE_API, fm.success({})),
    "polish": (lambda a: a.polish_item("1"), ma.POLISH_API, fm.success({})),
    "offshelf": (lambda a: a.offshelf_item("1"), ma.DELETE_API, fm.success({})),
}


@pytest.mark.parametrize("op", sorted(ONCE_ONLY))
@pytest.mark.parametrize("reply, cause", [
    (fm.success({"itemId": "1"}, delay=22 * WAIT), "POST "),       # the answer timed out
    (fm.dropped("silent"), "POST "),                              # cut off after the request went out
    (fm.dropped("partial"), "POST "),                             # cut off inside the answer
    (fm.html(), ""),                                              # an answer that cannot be read
    (fm.Reply(json=["SUCCESS"]), ""),                             # JSON of another shape
    (fm.ret(OTHER), "['FAIL_SYS_SERVICE_UNAVAILABLE::服务繁忙']"),  # an answer not understood
], ids=["time-out", "dropped-silent", "dropped-partial", "html", "list", "unknown-code"])
def test_once_only_calls_are_not_sent_again_once_they_may_have_arrived(market, api, logs, op, reply, cause):
    call, api_name, later = ONCE_ONLY[op]
    api.get_item_info("1")  # a pooled connection that a silent re-send could use
    market.script(api_name, reply, later)
    result = call(api)
    assert result["error"].startswith(NOT_RESENT + cause)
    assert len(market.gateway_requests(api_name)) == 1
    assert len(logs.at("WARNING")) == 1
    # Edits keep the ladder: the same failure is followed by a second request.
    market.script(ma.EDIT_API, reply, fm.success({"ok": 1}))
    assert api.edit_item({"itemId": "1"}) == {"ok": 1}
    assert len(market.gateway_requests(ma.EDIT_API)) == 2


@pytest.mark.parametrize("call", [
    lambda a: a.list_all_my_items(limit=None),
    lambda a: a.rate_order("3001", rating=None),
    lambda a: a.list_sold_orders(page=[1]),
])
def test_a_count_of_the_wrong_type_is_a_type_error(market, api, call):
    with pytest.raises(TypeError, match="^int\\(\\) argument must be"):
        call(api)
    assert market.gateway_requests() == []


@pytest.mark.parametrize("order_id", [None, "", "  "])
def test_a_confirmation_without_an_order_is_never_sent(market, api, order_id):
    assert api.confirm_shipping(order_id) == {"error": "缺少订单 ID"}
    assert market.gateway_requests(ma.CONSIGN_API) == []


class Opaque:
    def __str__(self):
        return "opaque"


@pytest.mark.parametrize("payload, exc", [
    ({"title": "t", "tags": {"a"}}, TypeError),            # a set
    ({"title": "t", "owner": Opaque()}, TypeError),        # an object sent as its printed form
    ({"title": "t", "raw": b"x"}, TypeError),
    ({"title": "t", "price": float("nan")}, ValueError),   # NaN is no JSON number
    ({"title": "t", "images": [{"w": float("inf")}]}, ValueError),
    ({"title": "t", (1, 2): "x"}, TypeError),
])
def test_publish_refuses_a_payload_json_cannot_carry(market, api, payload, exc):
    with pytest.raises(exc) as err:
        api.publish_item(payload)
    with pytest.raises(exc) as host:
        json.dumps(payload, allow_nan=False)
    assert type(err.value) is type(host.value)
    assert market.gateway_requests(ma.PUBLISH_API) == []


@pytest.mark.parametrize("op", sorted(ONCE_ONLY))
def test_once_only_calls_retry_what_never_left(market, monkeypatch, logs, op):
    call, api_name, _ = ONCE_ONLY[op]
    monkeypatch.setenv("STALLHAND_MTOP_BASE", f"http://127.0.0.1:{dead_port()}")
    api = ma.MarketApis(COOKIE)
    assert call(api) == {"error": "接口重试超限: " + api_name}
    warnings = logs.at("WARNING")
    assert len(warnings) == 2 and all(w.startswith(f"mtop 请求异常 [{api_name}]: ") for w in warnings)


def test_publish_re_signs_after_a_rotated_token(market, api):
    market.script(ma.PUBLISH_API,
                  fm.ret("FAIL_SYS_TOKEN_EXOIRED::令牌过期", set_cookies=[fm.token_cookie("fresh7", stamp=1)]),
                  fm.success({"itemId": "66"}))
    assert api.publish_item({"title": "t"}) == {"itemId": "66"}
    first, second = market.gateway_requests(ma.PUBLISH_API)
    assert second.q("sign") == fm.sign_of("fresh7", second.q("t"), '{"title":"t"}')


@pytest.mark.parametrize("reply, expected", [
    (fm.success({}), {"error": "发布接口返回空数据"}),
    (fm.ret("SUCCESS::调用成功"), {"error": "发布接口返回空数据"}),
    (fm.success({"itemId": "77", "extra": {"a": 1}}), {"itemId": "77", "extra": {"a": 1}}),
    (fm.success(None), {"raw": None}),
    (fm.ret("FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH::多库存"),
     {"error": "闲鱼拒绝：不能发布多库存宝贝 —— 库存请填 1［FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH］"}),
    (fm.ret("FAIL_BIZ_NEW_RULE::类目不符"), {"error": "闲鱼拒绝了这次请求：类目不符［FAIL_BIZ_NEW_RULE］"}),
])
def test_publish_results(market, api, reply, expected):
    market.script(ma.PUBLISH_API, reply)
    assert api.publish_item({"title": "t"}) == expected
    assert len(market.gateway_requests(ma.PUBLISH_API)) == 1


@pytest.mark.parametrize("item_id", [None, "", "   ", 0])
def test_offshelf_without_an_id_sends_nothing(market, api, item_id):
    assert api.offshelf_item(item_id) == {"error": "缺少商品 ID"}
    assert market.gateway_requests() == []


def test_edit_item_keeps_an_empty_success(market, api):
    market.script(ma.EDIT_API, fm.success({}))
    assert api.edit_item({"itemId": "1"}) == {}
    market.script(ma.DELETE_API, fm.success({"ok": True}))
    assert api.offshelf_item("1") == {"ok": True}


# ---------------------------------------------------------------- upload --

@pytest.fixture
def pictures(tmp_path):
    folder = tmp_path / "图片 文件夹"
    folder.mkdir()
    return folder


@pytest.mark.parametrize("name, content_type", [
    ("photo.JPG", "image/jpeg"), ("封面 图.jpeg", "image/jpeg"), ("noext", "image/png"), ("anim.gif", "image/gif"),
    (".hidden", "image/png"), ("a.b.WebP", "image/webp"),
])
def test_upload_request(market, api, uploads, pictures, name, content_type):
    path = pictures / name
    path.write_bytes(fu.tiny_png(800, 600))
    result = api.upload_image(str(path))
    assert list(result) == ["url", "width", "height", "size"]
    assert result["url"].startswith(uploads.base_url) and (result["width"], result["height"]) == (800, 600)
    assert result["size"] == path.stat().st_size
    ((req, parts),) = uploads.uploads
    assert (req.method, req.host, req.path) == ("POST", fm.UPLOAD_HOST, fu.UPLOAD_PATH)
    assert req.query == [("floderId", "0"), ("appkey", "mk_talk"), ("_input_charset", "utf-8")]
    (part,) = parts
    assert (part.name, part.filename, part.content_type, part.data) == ("file", name, content_type, path.read_bytes())
    assert req.header("content-type").startswith("multipart/form-data; boundary=")
    assert req.header("user-agent") == api.session.headers["user-agent"]
    assert req.header("accept") == "application/json" and req.header("origin") == market.base(fm.WEB_HOST)
    assert ("unb", "2200123") in req.cookies and ("cookie2", "c2v") in req.cookies
    assert "sign" not in [k for k, _ in req.query]


def test_upload_accepts_path_objects(market, api, uploads, pictures):
    path = pictures / "商品.png"
    path.write_bytes(fu.tiny_png(1, 2))
    assert api.upload_image(path)["width"] == 1
    assert api.upload_media(file_path=str(path)).startswith(uploads.base_url)


@pytest.mark.parametrize("obj, width, height, size", [
    ({"url": "https://img/u.png", "pix": "800x600", "size": 1234}, 800, 600, 1234),
    ({"url": "https://img/u.png", "pix": "800X600"}, 0, 0, 0),
    ({"url": "https://img/u.png", "pix": "1x2x3", "size": "12KB"}, 0, 0, "12KB"),
    ({"url": "https://img/u.png", "pix": "x600", "size": None}, 0, 0, None),
    ({"url": "https://img/u.png", "pix": " 640 x 480 "}, 640, 480, 0),
    ({"url": "https://img/u.png"}, 0, 0, 0),
])
def test_upload_pix_and_size(market, api, pictures, obj, width, height, size):
    market.upload.script(fu.UPLOAD_PATH, fu.upload_answer(obj))
    path = pictures / "a.png"
    path.write_bytes(b"x")
    assert api.upload_image(str(path)) == {"url": "https://img/u.png", "width": width, "height": height, "size": size}


@pytest.mark.parametrize("reply, prefix, warning", [
    (fu.upload_answer({}), "上传返回缺少 url: ", "图片上传返回无 url: "),
    (fu.upload_answer(None, success=False, message="x" * 300), "上传返回缺少 url: ", "图片上传返回无 url: "),
    (fm.Reply(status=500, json={"object": {"url": ""}}), "上传返回缺少 url: ", "图片上传返回无 url: "),
    (fm.html(status=502), "图片上传异常: ", "图片上传异常: "),
    (fm.Reply(json={"object": "text"}), "图片上传异常: ", "图片上传异常: "),
    (fm.Reply(json=[1]), "图片上传异常: ", "图片上传异常: "),
    (fm.dropped(), "图片上传异常: ", "图片上传异常: "),
], ids=["object-empty", "no-object", "http-error", "html", "object-text", "list", "dropped"])
def test_upload_failures(market, api, logs, pictures, reply, prefix, warning):
    market.upload.script(fu.UPLOAD_PATH, reply)
    path = pictures / "a.png"
    path.write_bytes(b"x")
    result = api.upload_image(str(path))
    assert list(result) == ["error"] and result["error"].startswith(prefix)
    if prefix == "上传返回缺少 url: ":
        assert len(result["error"]) <= len(prefix) + 150
    (line,) = logs.at("WARNING")
    assert line.startswith(warning)
    assert len(market.upload.requests(fu.UPLOAD_PATH)) == 1  # never retried


def test_upload_of_missing_files_sends_nothing(market, api, logs, pictures):
    missing = str(pictures / "无.png")
    assert api.upload_image("") == {"error": "图片不存在: "}
    assert api.upload_image(missing) == {"error": "图片不存在: " + missing}
    assert api.upload_media(missing) == ""
    assert market.requests == [] and logs.at("WARNING") == []
    # A folder exists but cannot be read as a picture.
    assert api.upload_image(str(pictures))["error"].startswith("图片上传异常: ")
    assert market.requests == []


# ---------------------------------------------------------------- category and location --

CARDS = {"cardList": [{"cardData": {"propertyId": -10000, "valuesList": [
    {"catName": "", "channelCatName": "虚拟服务", "channelCatId": "202", "score": 0.6},
    {"catName": "无渠道"}, {"catId": 5, "catName": " 点卡 ", "channelCatId": 203, "tbCatId": 9}]}},
    {"cardData": {"propertyId": "20000", "valuesList": [{"catName": "别的", "channelCatId": "1"}]}}]}


@pytest.mark.parametrize("data, expected", [
    ({"categoryPredictResult": {"catId": 5001, "catName": "点卡", "channelCatId": 77, "tbCatId": 88, "confidence": 0.9},
      **CARDS},
     {"cat_id": "5001", "cat_name": "点卡", "channel_cat_id": "77", "tb_cat_id": "88", "confidence": 0.9}),
    ({"data": {"categoryPredictResult": {"catId": "5002"}}, **CARDS},
     {"cat_id": "5002", "cat_name": "", "channel_cat_id": "", "tb_cat_id": "", "confidence": 0.6}),
])
def test_recommend_category(market, api, data, expected):
    market.script(ma.RECOMMEND_API, fm.success(data))
    guess = api.recommend_category("标题", [])
    candidates = guess.pop("candidates")
    assert guess == expected and list(guess) == list(expected)
    assert candidates == [
        {"cat_id": "", "cat_name": "虚拟服务", "channel_cat_id": "202", "tb_cat_id": "", "score": 0.6},
        {"cat_id": "5", "cat_name": "点卡", "channel_cat_id": "203", "tb_cat_id": "9", "score": None}]
    assert ma.MarketApis._cat_candidates(data) == candidates
    assert ma.MarketApis._cat_candidates([1]) == []


def test_recommend_category_failures(market, api):
    market.script(ma.RECOMMEND_API, fm.success({"x": 1}))
    assert api.recommend_category("t") == {"error": '类目识别返回为空: {"x":1}'}
    market.script(ma.RECOMMEND_API, fm.ret("FAIL_BIZ_CAT::无类目"))
    assert api.recommend_category("t") == {"error": "闲鱼拒绝了这次请求：无类目［FAIL_BIZ_CAT］"}


A = {"prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场", "divisionId": 310101}
B = {"prov": "浙江", "city": "杭州市", "area": "西湖区", "poi": "", "divisionId": "330106"}


@pytest.mark.parametrize("data, named, division, all_", [
    ({"selectedPoi": A, "commonAddresses": [B, B, B]}, A, "310101", [B, B, B]),
    ({"selectedPoi": A}, A, "310101", [A]),
    ({"commonAddresses": [B]}, B, "330106", [B]),
    ({}, {}, "", []),
])
def test_default_location(market, api, data, named, division, all_):
    market.script(ma.LOCATION_API, fm.success(data))
    loc = api.get_default_location()
    assert list(loc) == ["prov", "city", "area", "poi", "division_id", "all"]
    assert {k: loc[k] for k in ("prov", "city", "area", "poi")} == {k: named.get(k) or "" for k in
                                                                    ("prov", "city", "area", "poi")}
    assert (loc["division_id"], loc["all"]) == (division, all_)


# ---------------------------------------------------------------- online catalog --

def test_list_my_items_page(market, api):
    top = fo.item_card("5", title="置顶")
    market.script(ma.MY_ITEM_API, fm.success({
        "topItem": top, "nextPage": True,
        "cardList": [fo.item_card("1"), fo.item_card("5"), fo.item_card("2", wrap=False, status=1, price="十元"),
                     "junk", {"cardData": {"title": "no id"}}]}))
    page = api.list_my_items(page=1, page_size=20)
    assert page["next_page"] is True
    assert [i["item_id"] for i in page["items"]] == ["5", "1", "2"]
    assert page["items"][0] == {"item_id": "5", "title": "置顶", "price": "¥9.9", "price_value": 9.9, "status": "在售",
                                "status_code": "0", "image_url": "https://img.example.test/5.jpg", "tags": []}
    assert (page["items"][2]["status"], page["items"][2]["price_value"]) == ("已下架", 0.0)
    market.script(ma.MY_ITEM_API, fm.success({"topItem": top, "cardList": [fo.item_card("1")]}))
    page2 = api.list_my_items(page=2)
    assert [i["item_id"] for i in page2["items"]] == ["1"] and page2["next_page"] is False


def test_list_my_items_without_user_id_sends_nothing(market):
    api = ma.MarketApis("cookie2=x")
    assert api.list_my_items() == {"error": "缺少账号 userId（unb），无法拉取在售列表"}
    assert api.list_all_my_items() == {"error": "缺少账号 userId（unb），无法拉取在售列表"}
    assert market.requests == []


@pytest.mark.parametrize("catalog, limit, pages_asked, count, pages", [
    (fo.Catalog([fo.item_card(str(i)) for i in range(45)]), 30, [1, 2], 30, 3),
    (fo.Catalog([fo.item_card(str(i)) for i in range(45)]), 200, [1, 2, 3], 45, 3),
    (fo.Catalog([fo.item_card(str(i)) for i in range(20)], repeat_after=1), 200, [1, 2], 20, 2),
    (fo.Catalog([fo.item_card(str(i)) for i in range(60)], fail_pages=(2,)), 200, [1, 2, 2], 20, 2),
    (fo.Catalog([fo.item_card(str(i)) for i in range(60)], top=fo.item_card("top")), 25, [1, 2], 25, 3),
    (fo.Catalog([fo.item_card(str(i)) for i in range(25)]), 0, [1], 1, 2),
], ids=["cap-30", "no-next-page", "repeated-page", "later-page-fails", "top-item-page-1-only", "limit-0"])
def test_list_all_my_items_paging(market, api, catalog, limit, pages_asked, count, pages):
    market.route(ma.MY_ITEM_API, catalog)
    result = api.list_all_my_items(limit=limit)
    assert [p for p, _, _ in catalog.asked] == pages_asked
    assert all(size == 20 and uid == "2200123" for _, size, uid in catalog.asked)
    assert set(result) == {"items", "pages"}
    assert (len(result["items"]), result["pages"]) == (count, pages)
    ids = [i["item_id"] for i in result["items"]]
    assert len(set(ids)) == len(ids)
    if catalog.top is not None:
        assert ids.count("top") == 1 and ids[0] == "top"


def test_list_all_my_items_fails_on_page_one(market, api):
    market.route(ma.MY_ITEM_API, fo.Catalog([fo.item_card("1")], fail_pages=(1,)))
    assert api.list_all_my_items() == {"error": "接口重试超限: " + ma.MY_ITEM_API}


def test_extract_my_item(market):
    assert ma.MarketApis._extract_my_item({"id": 7, "priceInfo": {"preText": "¥", "price": 12.5}, "itemStatus": 0,
                                           "itemLabelDataVO": {"labelData": {"g": {"tagList": [
                                               {"data": {"type": "img", "content": "i"}},
                                               {"data": {"content": "包邮"}}]}}}}) == {
        "item_id": "7", "title": "", "price": "¥12.5", "price_value": 12.5, "status": "在售", "status_code": "0",
        "image_url": "", "tags": ["包邮"]}
    assert ma.MarketApis._extract_my_item({"title": "x"}) is None
    assert ma.MarketApis._extract_my_item(card_data="x") is None


# ---------------------------------------------------------------- conversations --

def test_session_sync_entries_and_log(market, api, logs):
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": [
        fo.conversation(1, 2201, "甲", 100, item="700000001"), "junk", fo.conversation(2, 2202, "乙", 200)]}))
    result = api.session_sync()
    assert result == {"sessions": [
        {"session_id": "1", "peer_nick": "甲", "peer_user_id": "2201", "unread": 0, "last_msg": "你好", "ts": 100,
         "session_type": 1, "item_id": "700000001"},
        {"session_id": "2", "peer_nick": "乙", "peer_user_id": "2202", "unread": 0, "last_msg": "你好", "ts": 200,
         "session_type": 1, "item_id": ""}]}
    assert logs.at("INFO") == ["[会话列表] 共 2 个会话，其中带商品 ID 的 1 个"]


@pytest.mark.parametrize("sessions, note", [([], False), ([fo.conversation(1, 2, "x", 1)], True)])
def test_session_sync_note_when_no_item_ids(market, api, logs, sessions, note):
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": sessions}))
    api.session_sync()
    n = len(sessions)
    line = f"[会话列表] 共 {n} 个会话，其中带商品 ID 的 0 个"
    assert logs.at("INFO") == [line + ("（该接口本次未返回商品字段 → 会话反查本轮不可用）" if note else "")]


def test_buyer_item_lookup(market, api):
    market.route(ma.SESSION_SYNC_API, lambda rec: fm.success({"sessions": [
        fo.conversation(1, 2201, "甲", 100),                      # the buyer's own, without an item
        fo.conversation(2, 2202, "乙", 300, item="700000002"),
        fo.conversation(3, 2203, "丙", 900, item="700000003"),
        fo.conversation(4, 2202, "乙", 999, item="700000004"),
        fo.conversation(5, 2205, "戊", 999, item="700000005"),
    ]}))
    assert api.query_order_item_id(peer_user_id="2202") == "700000002"   # first in list order
    assert api.query_order_item_id(peer_user_id=2203) == "700000003"     # compared as text
    assert api.query_order_item_id(peer_user_id="2201") == "700000004"   # newest other one
    assert api.query_order_item_id(peer_nick="丙") == "700000003"
    assert api.query_order_item_id() == "700000004"                      # equal times: earlier wins
    assert api.query_order_item_id(peer_user_id="conv-123") == "700000004"  # the shipper's conversation keys
    assert len(market.gateway_requests(ma.SESSION_SYNC_API)) == 6        # a fresh list every time


def test_buyer_item_lookup_failures(market, api, logs):
    market.script(ma.SESSION_SYNC_API, fm.ret("FAIL_BIZ_IM::拒绝"))
    assert api.query_order_item_id(peer_user_id="1") == ""
    assert logs.at("WARNING")[-2:] == ["[会话列表] 接口返回错误: 闲鱼拒绝了这次请求：拒绝［FAIL_BIZ_IM］",
                                       "[商品反查] 会话列表拉取失败，无法反查商品: 闲鱼拒绝了这次请求：拒绝［FAIL_BIZ_IM］"]
    market.script(ma.SESSION_SYNC_API, fm.success({"sessions": [fo.conversation(1, 2, "x", 5)]}))
    assert api.query_order_item_id(peer_user_id="2") == ""


@pytest.mark.parametrize("node, expected", [
    ({"session": {"itemId": 123456789012}}, "123456789012"),
    ({"a": {"itemId": "111111111"}, "itemId": "222222222"}, "222222222"),
    ({"a": {"b": {"itemId": "111111111"}}, "c": {"itemId": "222222222"}}, "111111111"),
    ({"ext": json.dumps({"itemId": "333333333"}).replace('"', '\\"')}, "333333333"),
    ({"auctionId": "ab1234567890cd", "x": 1}, "1234567890"),
    ({"itemId": "12345", "y": {"item_id": "654321"}}, "654321"),
    ({"itemId": "1" * 25}, "1" * 20),
    ({"n": {"n": {"n": {"n": {"n": {"n": {"n": {"itemId": "999999999"}}}}}}}}, ""),
    ({"n": {"n": {"n": {"n": {"n": {"n": {"itemId": "999999999"}}}}}}}, "999999999"),
])
def test_pick_item_id(node, expected):
    assert ma.MarketApis._pick_item_id(node) == expected


def test_pick_item_id_depth_argument():
    assert ma.MarketApis._pick_item_id({"itemId": "123456789"}, depth=7) == ""
    assert ma.MarketApis._pick_item_id(node={"itemId": "123456789"}, depth=6) == "123456789"


# ---------------------------------------------------------------- threads --

def test_operations_release_the_interpreter_while_they_wait(market, api):
    market.script(ma.POLISH_API, fm.success({"ok": 1}, delay=0.5))
    done = {}
    worker = threading.Thread(target=lambda: done.setdefault("r", api.polish_item("1")))
    worker.start()
    ticks = 0
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        ticks += 1
    worker.join(5)
    assert done["r"] == {"ok": 1}
    assert ticks > 1000  # the main thread kept running Python during the call
