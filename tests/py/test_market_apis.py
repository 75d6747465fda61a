"""app.market_apis as the host sees it, against the loopback fake marketplace
over real HTTP, with the core's clock sped up."""
import json
import os
import re
import threading
import time
import urllib.parse

import pytest

from fakes.core_log import CoreLog, use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()
WAIT = 1.0 / SCALE  # the ladder's 1-second wait, in real seconds

from app import market_apis as ma  # noqa: E402
from app import proto_utils as pu  # noqa: E402
from fakes import market as fm  # noqa: E402

API = "mtop.taobao.idle.test.call"
COOKIE = ("unb=2200123; tracknick=%E5%8D%96%E5%AE%B6; _m_h5_tk=abc123_1700000000000; "
          "cookie2=c2v; XSRF-TOKEN=xsrf1; cna=cnaV")
COOKIE_NO_TOKEN = "unb=2200123; cookie2=c2v"
TOKEN_PATH = "/h5/mtop.taobao.idlemessage.pc.login.token/1.0/"
DEVICE_ID = "5F3A9C1E-0B2D-4E6F-8A1B-2C3D4E5F6A7B-2200123"

RISK_TEXT = "触发风控（滑块验证）。请打开闲鱼网页版 goofish.com -> 消息页，完成滑块验证后重新复制 Cookie"
SESSION_TEXT = "登录态已失效（服务端会话过期），请到「账号管理」重新扫码登录"
TOKEN_GIVE_UP = "获取 token 失败，Cookie 可能已失效，请重新复制浏览器中的 Cookie"
LOGIN_DEAD = "登录态已失效，请重新复制 Cookie"


# ---------------------------------------------------------------- helpers --

def Logs():
    """The core's log lines written from now on."""
    return CoreLog(LOG_FILE)


@pytest.fixture
def logs():
    return Logs()


def matches(expected, actual):
    """Texts equal, or `actual` starts with `expected` less its trailing '*'."""
    if len(expected) != len(actual):
        return False
    return all(a == e or (e.endswith("*") and a.startswith(e[:-1])) for e, a in zip(expected, actual))


# ---------------------------------------------------------------- module --

def test_module_surface():
    for cls in (ma.CookieInvalidError, ma.RiskControlError):
        assert cls.__bases__ == (Exception,)
        assert cls.__module__ == "app.market_apis"
        assert str(cls("text")) == "text"
    assert ma.generate_sign is pu.generate_sign and ma.trans_cookies is pu.trans_cookies
    assert ma.TOKEN_URL == ma.MTOP_HOST + TOKEN_PATH
    assert ma.HAS_LOGIN_URL.endswith("/newlogin/hasLogin.do")
    assert list(ma.MarketApis.BIZ_ERROR_HINTS) == [
        "FAIL_BIZ_CHANNEL_CAT_ID_PATH_QUERY_ERROR",
        "FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH",
        "FAIL_BIZ_ITEM_TITLE_INVALID",
        "FAIL_BIZ_ITEM_PRICE_INVALID",
    ]


def test_default_headers_in_order(market):
    headers = ma.MarketApis("").session.headers
    assert list(headers.items()) == [
        ("accept", "application/json"),
        ("accept-language", "zh-CN,zh;q=0.9"),
        ("cache-control", "no-cache"),
        ("origin", market.base(fm.WEB_HOST)),
        ("referer", market.base(fm.WEB_HOST) + "/"),
        ("sec-ch-ua", '"Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133"'),
        ("sec-ch-ua-mobile", "?0"),
        ("sec-ch-ua-platform", '"Windows"'),
        ("sec-fetch-dest", "empty"),
        ("sec-fetch-mode", "cors"),
        ("sec-fetch-site", "same-site"),
        ("user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                       "(KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36"),
    ]


# ---------------------------------------------------------------- cookies and identity --

@pytest.mark.parametrize("text, stored, user_id, nick", [
    ("  unb=123; tracknick=%E5%8D%96%E5%AE%B6  ", "unb=123; tracknick=%E5%8D%96%E5%AE%B6", "123", "卖家"),
    ("tracknick=a+b%20c", "tracknick=a+b%20c", "", "a+b c"),
    ("tracknick=%ZZ; unb=%41", "tracknick=%ZZ; unb=%41", "%41", "%ZZ"),
    ("tracknick=%E5%8D; unb=7", "tracknick=%E5%8D; unb=7", "7", "\ufffd"),
    ("tracknick=", "tracknick=", "", ""),
    (" \t\n ", "", "", ""),
    ("", "", "", ""),
])
def test_cookie_string_and_identity(market, text, stored, user_id, nick):
    api = ma.MarketApis(text)
    assert (api.cookies_str, api.user_id, api.user_nick) == (stored, user_id, nick)
    assert nick == (urllib.parse.unquote(api.session.cookies.get("tracknick") or "") or "")


def test_update_cookies_replaces_everything(market):
    api = ma.MarketApis(COOKIE)
    market.script(API, fm.success({}, set_cookies=["rotated=1; Domain=.goofish.com; Path=/"]))
    api._mtop_call(market.gateway_url(API), API, "{}")
    assert api.session.cookies.get("rotated") == "1"
    api.update_cookies("a=1; b=2; a=3")
    assert api.user_id == "" and api.session.cookies.get("rotated") is None
    assert api.session.cookies.get_dict() == {"a": "3", "b": "2"}
    api._mtop_call(market.gateway_url(API), API, "{}")
    assert market.gateway_requests()[-1].cookie == "a=3; b=2"


@pytest.mark.parametrize("bad", [
    "evil=x\r\nX-Injected: yes",  # CR LF: a header line of its own
    "evil=x\rX-Injected: yes",     # a lone CR (the cookie text itself loses line feeds)
    "evil=cut\x00rest",            # NUL: everything after it silently lost
    "evil=\x7fdel",
    "ev\til=tab-in-name",
])
def test_a_cookie_with_a_control_byte_never_reaches_the_wire(market, logs, bad):
    api = ma.MarketApis(f"unb=2200123; {bad}; _m_h5_tk=abc123_1; nick=\u5356\u00e9")
    market.script(API, fm.success({}))
    api._mtop_call(market.gateway_url(API), API, "{}")
    (req,) = market.gateway_requests(API)
    # bytes 0x80-0xFF are sent as they are (the fake reads header bytes as Latin-1)
    assert req.cookie.encode("latin-1") == "unb=2200123; _m_h5_tk=abc123_1; nick=\u5356\u00e9".encode()
    assert req.header("x-injected") is None
    assert "evil" not in api.session.cookies.get_dict() and "ev\til" not in api.session.cookies.get_dict()
    warned = [line for line in logs.at("WARNING") if "含控制字符" in line]
    assert len(warned) == 1
    name, value = bad.split("=", 1)
    assert name.replace("\t", "\\x09") in warned[0] and value not in warned[0]


def test_jar_keeps_what_every_answer_sets(market):
    """Failed answers set cookies too, Max-Age=0 deletes, and cookies only go
    to hosts under the cookie domain."""
    api = ma.MarketApis(COOKIE)
    market.script(API, fm.Reply(status=500, body=b"<html>oops</html>", content_type="text/html",
                                set_cookies=("cookie2=; Domain=.goofish.com; Path=/; Max-Age=0",
                                             "x5sec=abc; Domain=goofish.com; Path=/")))
    assert api._mtop_call(market.gateway_url(API), API, "{}", max_retry=0) == {"error": f"接口重试超限: {API}"}
    assert api.session.cookies.get("cookie2") is None
    assert api.session.cookies.get("x5sec") == "abc"
    # An address outside the cookie domain gets no cookie at all.
    api._mtop_call(f"http://127.0.0.1:{market.port}/h5/{API}/1.0/", API, "{}")
    assert market.gateway_requests()[-1].cookie is None


# ---------------------------------------------------------------- frame --

def test_frame_order_spm_and_extra(market):
    api = ma.MarketApis(COOKIE)
    frame = api._mtop_params(API, '{"a":1}')
    assert list(frame) == ["jsv", "appKey", "t", "sign", "v", "type", "accountSite", "dataType", "timeout",
                           "api", "sessionOption", "spm_cnt", "spm_pre", "log_id"]
    assert frame["sign"] == fm.sign_of("abc123", frame["t"], '{"a":1}')
    assert (frame["appKey"], frame["v"], frame["api"], frame["spm_cnt"], frame["spm_pre"], frame["log_id"]) == (
        pu.APP_KEY, "1.0", API, "a21ybx.im.0.0", "a21ybx.item.want.1.14ad3da6ALVq3n", "14ad3da6ALVq3n")
    assert re.fullmatch(r"\d{13}", frame["t"])

    frame = api._mtop_params(api=API, data_val="{}", version="2.0", spm_cnt="a21ybx.pub.0.0",
                             extra={"valueType": "string", "v": "3.0"})
    assert list(frame)[-3:] == ["sessionOption", "spm_cnt", "valueType"]
    assert (frame["spm_cnt"], frame["v"]) == ("a21ybx.pub.0.0", "3.0")
    assert list(frame).index("v") == 4  # an extra key that is already there keeps its place

    # No token cookie: signed with an empty token.
    frame = ma.MarketApis(COOKIE_NO_TOKEN)._mtop_params(API, "d")
    assert frame["sign"] == fm.sign_of("", frame["t"], "d")


def test_request_on_the_wire(market):
    api = ma.MarketApis(COOKIE)
    data = '{"title":"a b&c=d+e","note":"中文"}'
    market.script(API, fm.success({"ok": 1}))
    api._mtop_call(market.gateway_url(API, "2.0"), API, data, version="2.0", extra={"valueType": "string"})
    (req,) = market.gateway_requests(API)
    assert (req.method, req.host, req.path) == ("POST", fm.GATEWAY_HOST, f"/h5/{API}/2.0/")
    assert [k for k, _ in req.query] == ["jsv", "appKey", "t", "sign", "v", "type", "accountSite", "dataType",
                                          "timeout", "api", "sessionOption", "spm_cnt", "spm_pre", "log_id",
                                          "valueType"]
    assert req.raw_query == urllib.parse.urlencode(req.query)
    assert req.q("sign") == fm.sign_of("abc123", req.q("t"), data)
    assert req.body == ("data=" + urllib.parse.quote_plus(data)).encode()
    assert req.header("content-type") == "application/x-www-form-urlencoded"
    sent = [k.lower() for k, _ in req.headers]
    defaults = list(api.session.headers)
    assert [h for h in sent if h in defaults] == defaults
    assert req.cookie == COOKIE


# ---------------------------------------------------------------- the call ladder --

def retry_limit():
    return {"error": f"接口重试超限: {API}"}


OTHER = "FAIL_SYS_SERVICE_TIMEOUT::服务超时"
LADDER = [
    # id, replies, call kwargs, result or (exception, text), requests, warnings, waits
    ("success-data", [fm.success({"itemId": "1"})], {}, {"itemId": "1"}, 1, [], 0),
    ("success-without-data", [fm.ret("SUCCESS::调用成功")], {}, {}, 1, [], 0),
    ("success-list-data", [fm.success([1, 2])], {}, {"raw": [1, 2]}, 1, [], 0),
    ("success-null-data", [fm.success(None)], {}, {"raw": None}, 1, [], 0),
    ("success-beside-failure", [fm.ret(OTHER, "SUCCESS::ok", data={"a": 1})], {}, {"a": 1}, 1, [], 0),
    ("success-with-5xx-status", [fm.ret("SUCCESS::ok", data={"a": 1}, status=503)], {}, {"a": 1}, 1, [], 0),
    ("ret-as-text", [fm.Reply(json={"ret": "SUCCESS::文本", "data": {"a": 2}})], {}, {"a": 2}, 1, [], 0),
    ("biz-hint", [fm.ret("FAIL_BIZ_ITEM_PRICE_INVALID::价格有误")], {},
     {"error": "闲鱼拒绝：商品价格不合规［FAIL_BIZ_ITEM_PRICE_INVALID］"}, 1,
     [f"mtop 业务拒绝（不再重试）[{API}]: ['FAIL_BIZ_ITEM_PRICE_INVALID::价格有误']"], 0),
    ("biz-multi-inventory", [fm.ret("FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH::多库存", status=400)], {},
     {"error": "闲鱼拒绝：不能发布多库存宝贝 —— 库存请填 1［FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH］"}, 1,
     ["mtop 业务拒绝（不再重试）*"], 0),
    ("biz-unknown-code", [fm.ret("FAIL_BIZ_SOMETHING_NEW:: 商品 已下架 ")], {},
     {"error": "闲鱼拒绝了这次请求：商品 已下架［FAIL_BIZ_SOMETHING_NEW］"}, 1, ["mtop 业务拒绝（不再重试）*"], 0),
    ("biz-code-alone", [fm.ret("FAIL_BIZ_NO_MESSAGE")], {},
     {"error": "闲鱼拒绝了这次请求：FAIL_BIZ_NO_MESSAGE［FAIL_BIZ_NO_MESSAGE］"}, 1, ["mtop 业务拒绝（不再重试）*"], 0),
    ("biz-message-stops-at-quote", [fm.ret("FAIL_BIZ_X::it's gone")], {},
     {"error": "闲鱼拒绝了这次请求：it［FAIL_BIZ_X］"}, 1, ["mtop 业务拒绝（不再重试）*"], 0),
    ("biz-without-code", [fm.ret("FAIL_BIZ_lower::" + "长" * 200)], {},
     {"error": "闲鱼拒绝了这次请求：" + ("['FAIL_BIZ_lower::" + "长" * 200)[:120]}, 1,
     [f"mtop 业务拒绝（不再重试）[{API}]: " + ("['FAIL_BIZ_lower::" + "长" * 200)[:200]], 0),
    ("risk-rgv587", [fm.ret("RGV587_ERROR::SM::哎哟喂,被挤爆啦,请稍后重试")], {}, (ma.RiskControlError, RISK_TEXT), 1, [], 0),
    ("risk-crowded", [fm.ret("FAIL_SYS_X::被挤爆啦")], {}, (ma.RiskControlError, RISK_TEXT), 1, [], 0),
    ("risk-punish-any-case", [fm.ret("FAIL_SYS_USER_VALIDATE::PUNISH")], {}, (ma.RiskControlError, RISK_TEXT), 1, [], 0),
    ("session-expired", [fm.ret("FAIL_SYS_SESSION_EXPIRED::Session过期")], {}, (ma.CookieInvalidError, SESSION_TEXT), 1, [], 0),
    ("other-session-expiry", [fm.ret("ERR_SESSION_EXPIRED::x")], {}, (ma.CookieInvalidError, SESSION_TEXT), 1, [], 0),
    ("unexpected-thrice", [fm.ret(OTHER)] * 3, {}, retry_limit(), 3,
     [f"mtop 接口返回异常 [{API}]: ['{OTHER}']"] * 3, 3),
    ("unexpected-then-success", [fm.ret(OTHER), fm.success({"b": 1})], {}, {"b": 1}, 2, ["mtop 接口返回异常*"], 1),
    ("max-retry-one", [fm.ret(OTHER)] * 3, {"max_retry": 1}, retry_limit(), 2, ["mtop 接口返回异常*"] * 2, 2),
    ("retry-above-max", [], {"retry": 3}, retry_limit(), 0, [], 0),
    ("ret-missing", [fm.Reply(json={"data": {}})], {"max_retry": 0}, retry_limit(), 1,
     [f"mtop 接口返回异常 [{API}]: []"], 1),
    ("html-body", [fm.html()] * 3, {}, retry_limit(), 3, [f"mtop 请求异常 [{API}]: *"] * 3, 3),
    ("empty-body-then-success", [fm.empty(502), fm.success({})], {}, {}, 2, ["mtop 请求异常*"], 1),
    ("non-object-json", [fm.Reply(json=[1, 2]), fm.Reply(json="SUCCESS")], {"max_retry": 1}, retry_limit(), 2,
     [f"mtop 请求异常 [{API}]: 'list' object has no attribute 'get'",
      f"mtop 请求异常 [{API}]: 'str' object has no attribute 'get'"], 2),
    ("dropped-then-success", [fm.dropped(), fm.success({"c": 1})], {}, {"c": 1}, 2, ["mtop 请求异常*"], 1),
]


@pytest.mark.parametrize("replies, kwargs, expected, n_requests, warnings, waits",
                         [case[1:] for case in LADDER], ids=[case[0] for case in LADDER])
def test_call_ladder(market, logs, replies, kwargs, expected, n_requests, warnings, waits):
    market.script(API, *replies)
    api = ma.MarketApis(COOKIE)
    started = time.monotonic()
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as err:
            api._mtop_call(market.gateway_url(API), API, "{}", **kwargs)
        assert type(err.value) is expected[0] and str(err.value) == expected[1]
    else:
        assert api._mtop_call(market.gateway_url(API), API, "{}", **kwargs) == expected
    elapsed = time.monotonic() - started
    assert len(market.gateway_requests(API)) == n_requests
    assert matches(warnings, logs.at("WARNING")), logs.at("WARNING")
    assert elapsed >= waits * WAIT * 0.9


def test_token_expired_without_token_cookie_is_an_unexpected_answer(market, logs):
    market.script(API, *[fm.ret("FAIL_SYS_TOKEN_EXOIRED::令牌过期")] * 3)
    api = ma.MarketApis(COOKIE_NO_TOKEN)
    started = time.monotonic()
    assert api._mtop_call(market.gateway_url(API), API, "{}") == retry_limit()
    assert time.monotonic() - started >= 3 * WAIT * 0.9
    assert len(market.gateway_requests(API)) == 3
    assert logs.at("WARNING") == [f"mtop 接口返回异常 [{API}]: ['FAIL_SYS_TOKEN_EXOIRED::令牌过期']"] * 3


def test_answer_time_out_is_a_request_failure(market, logs):
    # 2 s past the 20 s answer time-out (in clock time).
    market.script(API, fm.success({}, delay=22 * WAIT))
    api = ma.MarketApis(COOKIE)
    assert api._mtop_call(market.gateway_url(API), API, "{}", max_retry=0) == retry_limit()
    (warning,) = logs.at("WARNING")
    assert warning.startswith(f"mtop 请求异常 [{API}]: POST {market.gateway_url(API)}: ")
    assert "sign=" not in warning and "abc123" not in warning


@pytest.mark.parametrize("domain, status", [(".goofish.com", 200), ("goofish.com", 200), (".goofish.com", 500)])
def test_rotated_token_signs_the_next_attempt_at_once(market, logs, domain, status):
    market.script(API,
                  fm.ret("FAIL_SYS_TOKEN_EXOIRED::令牌过期", status=status,
                         set_cookies=[fm.token_cookie("fresh9", domain=domain, stamp=1)]),
                  fm.success({"ok": True}))
    api = ma.MarketApis(COOKIE)
    data = '{"itemId":"123","note":"a b&c=d+中"}'
    assert api._mtop_call(market.gateway_url(API), API, data) == {"ok": True}
    first, second = market.gateway_requests(API)
    for req, token in ((first, "abc123"), (second, "fresh9")):
        assert req.field("data") == data
        assert req.q("sign") == fm.sign_of(token, req.q("t"), data)
    # The rotated token replaced the old one instead of standing beside it.
    assert [v for k, v in second.cookies if k == "_m_h5_tk"] == ["fresh9_1"]
    assert api.session.cookies.get("_m_h5_tk") == "fresh9_1"
    assert second.time - first.time < WAIT
    assert logs.at("WARNING") == []


@pytest.mark.parametrize("ret_value, risky", [
    ("['RGV587_ERROR::SM']", True), ("['x::被挤爆啦']", True), ("['FAIL_SYS_USER_VALIDATE::Punish']", True),
    ("['rgv587_error']", False), ("['FAIL_SYS_TOKEN_EXOIRED']", False), ("[]", False),
])
def test_check_risk(market, ret_value, risky):
    for check in (ma.MarketApis._check_risk, ma.MarketApis("")._check_risk):
        if risky:
            with pytest.raises(ma.RiskControlError, match=re.escape(RISK_TEXT)):
                check(ret_value)
        else:
            assert check(ret_value=ret_value) is None


# ---------------------------------------------------------------- login check --

HAS_LOGIN_FIELDS = ["hid", "ltl", "appName", "appEntrance", "_csrf_token", "umidToken", "hsiz", "bizParams",
                    "mainPage", "isMobile", "lang", "returnUrl", "fromSite", "isIframe", "documentReferer",
                    "defaultView", "umidTag", "deviceId"]


@pytest.mark.parametrize("cookie, cookie_fields", [
    (COOKIE, {"hid": "2200123", "_csrf_token": "xsrf1", "hsiz": "c2v", "deviceId": "cnaV"}),
    ("tracknick=x", {"hid": "", "_csrf_token": "", "hsiz": "", "deviceId": ""}),
])
def test_has_login_request(market, cookie, cookie_fields):
    market.passport.script(fm.HAS_LOGIN_PATH, fm.Reply(json={"content": {"success": True}}))
    assert ma.MarketApis(cookie).has_login() is True
    (req,) = market.passport.requests(fm.HAS_LOGIN_PATH)
    assert (req.method, req.host, req.query) == ("POST", fm.PASSPORT_HOST, [("appName", "xianyu"), ("fromSite", "77")])
    form = req.form
    assert [k for k, _ in form] == HAS_LOGIN_FIELDS
    expected = {"ltl": "true", "appName": "xianyu", "appEntrance": "web", "umidToken": "",
                "bizParams": "taobaoBizLoginFrom=web", "mainPage": "false", "isMobile": "false", "lang": "zh_CN",
                "returnUrl": "", "fromSite": "77", "isIframe": "true",
                "documentReferer": market.base(fm.WEB_HOST) + "/", "defaultView": "hasLogin",
                "umidTag": "SERVER", **cookie_fields}
    assert dict(form) == expected
    assert req.header("content-type") == "application/x-www-form-urlencoded"


@pytest.mark.parametrize("reply, result, warns", [
    (fm.Reply(json={"content": {"success": True}}), True, False),
    (fm.Reply(json={"content": {"success": "yes"}}), True, False),
    (fm.Reply(json={"content": {"success": 0}}), False, False),
    (fm.Reply(json={"content": {}}), False, False),
    (fm.Reply(json={"other": 1}), False, False),
    (fm.Reply(json={"content": None}), False, True),
    (fm.Reply(json=[1]), False, True),
    (fm.html(), False, True),
    (fm.dropped(), False, True),
])
def test_has_login_answers(market, logs, reply, result, warns):
    market.passport.script(fm.HAS_LOGIN_PATH, reply)
    assert ma.MarketApis(COOKIE).has_login() is result
    assert matches(["登录状态检查异常: *"] if warns else [], logs.at("WARNING")), logs.at("WARNING")


def test_has_login_renews_cookies(market):
    market.passport.script(fm.HAS_LOGIN_PATH, fm.Reply(json={"content": {"success": True}},
                                              set_cookies=("cookie2=renewed; Domain=.goofish.com; Path=/",)))
    api = ma.MarketApis(COOKIE)
    assert api.has_login()
    assert api.session.cookies.get("cookie2") == "renewed"
    api._mtop_call(market.gateway_url(API), API, "{}")
    assert ("cookie2", "renewed") in market.gateway_requests(API)[-1].cookies


# ---------------------------------------------------------------- IM token --

TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"
LOGIN_OK = fm.Reply(json={"content": {"success": True}})
LOGIN_NO = fm.Reply(json={"content": {"success": False}})
TOKEN_CASES = [
    # id, token replies, passport replies, token or (exception, text), token requests, login checks,
    # infos, warnings, waits
    ("token", [fm.success({"accessToken": "AT-1"})], [], "AT-1", 1, 0, ["token 获取成功"], [], 0),
    ("success-without-data", [fm.ret("SUCCESS::调用成功")], [],
     (ma.CookieInvalidError, "token 响应缺少 accessToken: {'api': '', 'v': '1.0', 'ret': ['SUCCESS::调用成功']}"),
     1, 0, [], [], 0),
    ("success-null-data", [fm.success(None, extra={"pad": "x" * 300})], [],
     (ma.CookieInvalidError, "token 响应缺少 accessToken: " +
      str({"api": "", "v": "1.0", "ret": ["SUCCESS::调用成功"], "data": None, "pad": "x" * 300})[:200]),
     1, 0, [], [], 0),
    ("token-not-text", [fm.success({"accessToken": 12345})], [],
     (ma.CookieInvalidError, "token 响应缺少 accessToken: " +
      str({"api": "", "v": "1.0", "ret": ["SUCCESS::调用成功"], "data": {"accessToken": 12345}})[:200]),
     1, 0, [], [], 0),
    ("token-a-list", [fm.success({"accessToken": ["AT-9"]})], [],
     (ma.CookieInvalidError, "token 响应缺少 accessToken: " +
      str({"api": "", "v": "1.0", "ret": ["SUCCESS::调用成功"], "data": {"accessToken": ["AT-9"]}})[:200]),
     1, 0, [], [], 0),
    ("session-renewed", [fm.ret("FAIL_SYS_SESSION_EXPIRED::Session过期"), fm.success({"accessToken": "AT-2"})],
     [LOGIN_OK], "AT-2", 2, 1, ["会话过期，hasLogin 续期成功，重试获取 token", "token 获取成功"], [], 0),
    ("session-word-in-other-code", [fm.ret("FAIL_SYS_ILLEGAL_SESSION_ID::x"), fm.success({"accessToken": "AT-3"})],
     [LOGIN_OK], "AT-3", 2, 1, ["会话过期，hasLogin 续期成功，重试获取 token", "token 获取成功"], [], 0),
    ("session-not-renewed", [fm.ret("FAIL_SYS_SESSION_EXPIRED::Session过期")], [LOGIN_NO],
     (ma.CookieInvalidError, LOGIN_DEAD), 1, 1, [], [], 0),
    ("session-passport-down", [fm.ret("FAIL_SYS_SESSION_EXPIRED::Session过期")], [fm.dropped()],
     (ma.CookieInvalidError, LOGIN_DEAD), 1, 1, [], ["登录状态检查异常: *"], 0),
    ("lower-case-session-is-unexpected", [fm.ret("FAIL_SYS_X::session lost")] * 3, [],
     (ma.CookieInvalidError, TOKEN_GIVE_UP), 3, 0, [], ["token 接口返回异常: ['FAIL_SYS_X::session lost']"] * 3, 3),
    ("risk", [fm.ret("RGV587_ERROR::SM::哎哟喂,被挤爆啦")], [LOGIN_OK], (ma.RiskControlError, RISK_TEXT), 1, 0, [], [], 0),
    ("token-expired", [fm.ret("FAIL_SYS_TOKEN_EXPIRED::x", set_cookies=[fm.token_cookie("new5", stamp=2)]),
                       fm.success({"accessToken": "AT-4"})], [], "AT-4", 2, 0, ["token 获取成功"], [], 0),
    ("token-code-not-full", [fm.ret("FAIL_SYS_TOKEN_EMPTY::x"), fm.success({"accessToken": "AT-5"})], [], "AT-5", 2, 0,
     ["token 获取成功"], ["token 接口返回异常: ['FAIL_SYS_TOKEN_EMPTY::x']"], 1),
    ("network-thrice", [fm.dropped(), fm.html(), fm.Reply(json={"ret": ["SUCCESS"], "data": [1]})], [],
     (ma.CookieInvalidError, TOKEN_GIVE_UP), 3, 0, [], ["token 请求异常: *"] * 3, 3),
]


@pytest.mark.parametrize("replies, logins, expected, n_token, n_login, infos, warnings, waits",
                         [c[1:] for c in TOKEN_CASES], ids=[c[0] for c in TOKEN_CASES])
def test_get_token_ladder(market, logs, replies, logins, expected, n_token, n_login, infos, warnings, waits):
    market.script(TOKEN_API, *replies)
    market.passport.script(fm.HAS_LOGIN_PATH, *logins)
    api = ma.MarketApis(COOKIE)
    started = time.monotonic()
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as err:
            api.get_token(DEVICE_ID)
        assert type(err.value) is expected[0] and str(err.value) == expected[1]
    else:
        assert api.get_token(device_id=DEVICE_ID) == expected
    elapsed = time.monotonic() - started
    sent = market.gateway_requests(TOKEN_API)
    assert len(sent) == n_token
    assert len(market.passport.requests(fm.HAS_LOGIN_PATH)) == n_login
    assert logs.at("INFO") == infos
    assert matches(warnings, logs.at("WARNING")), logs.at("WARNING")
    assert elapsed >= waits * WAIT * 0.9
    if waits == 0 and n_token == 2:
        assert sent[1].time - sent[0].time < WAIT  # the next attempt at once
    for req in sent:
        assert req.path == TOKEN_PATH
        assert req.field("data") == f'{{"appKey":"{pu.WS_APP_KEY}","deviceId":"{DEVICE_ID}"}}'
        assert (req.q("v"), req.q("spm_cnt"), req.q("log_id")) == ("1.0", "a21ybx.im.0.0", "14ad3da6ALVq3n")
    # The token never reaches a log line.
    assert not any("AT-" in text for _, text in logs.entries())


def test_get_token_from_attempt_three_sends_nothing(market):
    with pytest.raises(ma.CookieInvalidError, match=TOKEN_GIVE_UP):
        ma.MarketApis(COOKIE).get_token(DEVICE_ID, retry=3)
    assert market.requests == []


def test_token_request_data_escapes_the_device_id(market):
    # The device id ends in the cookie's unchecked user id.
    device_id = 'ABC-1",\"x\":\"y\\'
    market.script(TOKEN_API, fm.success({"accessToken": "AT"}))
    assert ma.MarketApis(COOKIE).get_token(device_id) == "AT"
    (req,) = market.gateway_requests(TOKEN_API)
    data = req.field("data")
    assert json.loads(data) == {"appKey": pu.WS_APP_KEY, "deviceId": device_id}
    assert req.q("sign") == fm.sign_of("abc123", req.q("t"), data)


# ---------------------------------------------------------------- concurrency --

def test_threads_follow_a_rotating_token(market, logs):
    """Several threads call while the gateway rotates its token: every stale
    answer's new token reaches the next attempt of whichever thread it was."""
    market.gateway.token_authority = True
    market.gateway.rotate_token()
    rotate_at = {5, 25, 45}
    count = [0]
    lock = threading.Lock()

    def gateway(rec):
        with lock:
            count[0] += 1
            if count[0] in rotate_at:
                market.gateway.rotate_token()
        return market.gateway.default(rec)

    market.route(API, gateway)
    api = ma.MarketApis(COOKIE)
    results, errors = [], []

    def worker(n):
        try:
            for i in range(10):
                results.append(api._mtop_call(market.gateway_url(API), API, json.dumps({"w": n, "i": i}), max_retry=6))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [{}] * 60

    issued = market.gateway.issued_tokens
    by_call = {}
    for req in market.gateway_requests(API):
        by_call.setdefault(req.field("data"), []).append(req)
    for attempts in by_call.values():
        for stale, retry in zip(attempts, attempts[1:]):
            # The retry carries a token the gateway issued (the one this stale
            # answer set, or one another thread's answer stored after it: two
            # answers in flight may be stored in either order) and is signed
            # with exactly the token it carries.
            assert stale.reply.set_cookies
            tokens = [v.split("_")[0] for k, v in retry.cookies if k == "_m_h5_tk"]
            assert len(tokens) == 1 and tokens[0] in issued
            assert retry.q("sign") == fm.sign_of(tokens[0], retry.q("t"), retry.field("data"))
    assert logs.at("WARNING") == []


def test_update_cookies_is_one_step_for_other_threads(market):
    set_a = "unb=1; _m_h5_tk=a_1; x=1"
    set_b = "unb=2; _m_h5_tk=b_2; y=2"
    api = ma.MarketApis(set_a)
    stop = threading.Event()

    def flip():
        i = 0
        while not stop.is_set():
            api.update_cookies(set_b if i % 2 else set_a)
            i += 1

    def call():
        for _ in range(40):
            api._mtop_call(market.gateway_url(API), API, "{}")

    flipper = threading.Thread(target=flip)
    callers = [threading.Thread(target=call) for _ in range(4)]
    flipper.start()
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    stop.set()
    flipper.join()
    cookies = {r.cookie for r in market.gateway_requests(API)}
    assert cookies <= {set_a, set_b}
    assert api.cookies_str in (set_a, set_b)


# ---------------------------------------------------------------- TLS --

def test_tls_peer_is_verified(tmp_path, monkeypatch, logs):
    tls = fm.make_test_ca(str(tmp_path))
    with fm.FakeMarket(tls=tls) as fake:
        for name, value in fake.client_env().items():
            monkeypatch.setenv(name, value)
        monkeypatch.delenv("STALLHAND_EXTRA_CA_FILE", raising=False)
        refused = ma.MarketApis(COOKIE)
        assert refused._mtop_call(fake.gateway_url(API), API, "{}", max_retry=0) == retry_limit()
        assert fake.requests == [] and fake.tls_failures >= 1
        assert matches([f"mtop 请求异常 [{API}]: *"], logs.at("WARNING"))
        assert "certificate" in logs.at("WARNING")[0]

        monkeypatch.setenv("STALLHAND_EXTRA_CA_FILE", tls.ca)
        fake.script(API, fm.success({"tls": True}))
        assert ma.MarketApis(COOKIE)._mtop_call(fake.gateway_url(API), API, "{}") == {"tls": True}
        (req,) = fake.gateway_requests(API)
        assert req.cookie == COOKIE


# ---------------------------------------------------------------- outside bytes --

def not_utf8(payload: str) -> bytes:
    """The JSON text with every "@" as the byte 0xFF."""
    return payload.encode().replace(b"@", b"\xff")


def test_a_cookie_read_as_latin1_goes_back_as_the_same_bytes(market):
    """A peer's cookie byte 0xFF is the character U+00FF to the host, and
    both it and a U+00FF the host hands in leave as the one byte 0xFF."""
    api = ma.MarketApis(COOKIE + "; mine=a\xffb")
    market.script(API, fm.success({}, set_cookies=["theirs=c\xfe\xffd; Domain=.goofish.com; Path=/"]))
    api._mtop_call(market.gateway_url(API), API, "{}")
    assert api.session.cookies.get("theirs") == "c\xfe\xffd"
    api._mtop_call(market.gateway_url(API), API, "{}")
    sent = dict(market.gateway_requests()[-1].cookies)   # the fake reads header bytes as Latin-1
    assert (sent["mine"], sent["theirs"]) == ("a\xffb", "c\xfe\xffd")


@pytest.mark.parametrize("typed", ["nick=\u5356\u00e9", "\u540d=x", "n=\U0001F600"])
def test_each_cookie_pair_goes_out_in_its_own_bytes(market, typed):
    """A pair typed beyond Latin-1 goes out as its UTF-8 bytes without
    taking the peer's byte 0xFF of another pair along (as C3 BF)."""
    api = ma.MarketApis(f"{COOKIE}; {typed}; mine=a\xffb")
    market.script(API, fm.success({}, set_cookies=["theirs=c\xffd; Domain=.goofish.com; Path=/"]))
    api._mtop_call(market.gateway_url(API), API, "{}")
    api._mtop_call(market.gateway_url(API), API, "{}")
    wire = market.gateway_requests()[-1].cookie.encode("latin-1")   # the bytes as they came
    assert set(wire.split(b"; ")) >= {typed.encode(), b"mine=a\xffb", b"theirs=c\xffd"}


ANSWER_NOT_UTF8 = '{"ret": ["SUCCESS::ok"], "data": {"title": "x@y", "accessToken": "AT-@"}}'
READ_BACK = {"title": "x\ufffdy", "accessToken": "AT-\ufffd"}


@pytest.mark.parametrize("api_name, call, expected", [
    (API, lambda api, m: api._mtop_call(m.gateway_url(API), API, "{}"), READ_BACK),
    ("mtop.taobao.idle.pc.detail", lambda api, m: api.get_item_info("1"), READ_BACK),
    ("mtop.taobao.idle.trade.merchant.sold.get", lambda api, m: api.list_sold_orders(), READ_BACK),
    (TOKEN_API, lambda api, m: api.get_token(DEVICE_ID), "AT-\ufffd"),
], ids=["_mtop_call", "get_item_info", "list_sold_orders", "get_token"])
def test_an_answer_that_is_not_utf8_reads_with_replacement_characters(market, logs, api_name, call, expected):
    market.script(api_name, fm.Reply(body=not_utf8(ANSWER_NOT_UTF8)))
    out = call(ma.MarketApis(COOKIE), market)
    assert (out.get("data", out) if isinstance(out, dict) and "ret" in out else out) == expected
    assert len(market.gateway_requests(api_name)) == 1 and logs.at("WARNING") == []


UNSENT = "请求未发送：{}含有无法按 UTF-8 编码的字符（孤立的代理码位）"
LONE = [
    # id, the call, the part named
    ("data", lambda api, m: api._mtop_call(m.gateway_url(API), API, '{"t":"a\udc80"}'), "请求数据"),
    ("parameter", lambda api, m: api._mtop_call(m.gateway_url(API), API, "{}", extra={"x": "\ud800"}), "请求参数 x "),
    ("version", lambda api, m: api._mtop_call(m.gateway_url(API), API, "{}", version="1.\udfff"), "请求参数 v "),
    ("operation", lambda api, m: api.rate_order("9001", content="好评\udc80"), "请求数据"),
    ("signing token", lambda api, m: ma.MarketApis(COOKIE.replace("abc123_", "abc\udc80_"))._mtop_call(
        m.gateway_url(API), API, "{}"), "签名所用的令牌（_m_h5_tk）"),
]


@pytest.mark.parametrize("call, part", [c[1:] for c in LONE], ids=[c[0] for c in LONE])
def test_a_lone_surrogate_in_a_request_is_refused_before_sending(market, logs, call, part):
    """Its bytes would be signed as they are and read otherwise by the gateway,
    which refuses the signature: the ladder would only send it again."""
    assert call(ma.MarketApis(COOKIE), market) == {"error": UNSENT.format(part)}
    assert market.gateway_requests() == []
    assert matches(["mtop 请求未发送 [*"], logs.at("WARNING")), logs.at("WARNING")


@pytest.mark.parametrize("cookie, device_id, part", [
    (COOKIE, DEVICE_ID + "\udc80", "请求数据"),
    (COOKIE.replace("abc123_", "abc\ud800_"), DEVICE_ID, "签名所用的令牌（_m_h5_tk）"),
], ids=["device id", "signing token"])
def test_a_token_request_with_a_lone_surrogate_names_it_instead_of_a_dead_cookie(market, logs, cookie, device_id,
                                                                                  part):
    with pytest.raises(ma.CookieInvalidError) as err:
        ma.MarketApis(cookie).get_token(device_id)
    assert str(err.value) == ("获取 token 的请求未发送：" + part +
                              "含有无法按 UTF-8 编码的字符（孤立的代理码位），请重新复制浏览器中的 Cookie")
    assert market.gateway_requests() == [] and logs.at("WARNING") == []
