"""The loopback HTTP peer and its services, checked on their own over real
HTTP: the system's tests can only be as right as the peers they talk to."""
import json
import urllib.error
import urllib.request

import pytest

from fakes import chat_upload, multipart, passport, upload
from fakes import market as fm
from fakes.http_peer import HttpPeer, Reply

BOUNDARY = "b0undary"
TOKEN_API = "mtop.taobao.idlemessage.pc.login.token"      # no page tag of its own
CONSIGN_API = "mtop.taobao.idle.logistic.consign.dummy"   # gives the default tag's value as its own
SESSION_API = "mtop.taobao.idlemessage.pc.session.sync"   # version 3.0
ORDER_LIST_API = "mtop.taobao.idle.trade.merchant.sold.get"
SESSION_HEADER_NAMES = ("accept", "accept-language", "cache-control", "origin", "referer", "sec-ch-ua",
                        "sec-ch-ua-mobile", "sec-ch-ua-platform", "sec-fetch-dest", "sec-fetch-mode",
                        "sec-fetch-site", "user-agent")


def call(peer, host, path, body=None, headers=()):
    """(status, JSON body) of one request to `host` on the peer."""
    req = urllib.request.Request(f"http://127.0.0.1:{peer.port}{path}", data=body,
                                 headers={"Host": host, **dict(headers)})
    try:
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def form_body(*parts):
    out = b""
    for disposition, ctype, data in parts:
        out += f"--{BOUNDARY}\r\nContent-Disposition: {disposition}\r\n".encode()
        if ctype:
            out += f"Content-Type: {ctype}\r\n".encode()
        out += b"\r\n" + data + b"\r\n"
    return out + f"--{BOUNDARY}--\r\n".encode()


def test_the_same_path_on_two_hosts_is_two_routes(market):
    path = "/api/shared.do"
    market.passport.script(path, Reply(json={"from": "passport"}))
    market.upload.route(path, lambda rec: Reply(json={"from": "upload"}))
    assert call(market, fm.UPLOAD_HOST, path) == (200, {"from": "upload"})
    assert call(market, fm.PASSPORT_HOST, path) == (200, {"from": "passport"})
    assert call(market, fm.PASSPORT_HOST, path)[0] == 404          # its queue is spent; no handler there
    assert call(market, fm.WEB_HOST, path)[0] == 404
    assert [r.service for r in market.requests] == [fm.UPLOAD_HOST, fm.PASSPORT_HOST, fm.PASSPORT_HOST,
                                                    fm.WEB_HOST]
    assert len(market.upload.requests(path)) == 1 and len(market.passport.requests(path)) == 2


def test_the_gateway_routes_by_api_name_and_answers_any_name_with_a_handler(market):
    api = "mtop.some.new.api"
    seen = []

    def book(rec):
        seen.append(fm.data_of(rec))
        return fm.success({"n": len(seen)}) if fm.data_of(rec).get("mine") else None   # None: the default

    market.route(api, book)
    market.gateway.allow("frame", "sign", "form", "headers")   # bare requests: the routing is the subject
    market.gateway.default_data = {"default": True}
    path = f"/h5/{api}/1.0/?api={api}"
    for data, answer in ((b'data={"mine":1}', {"n": 1}), (b"data={}", {"default": True})):
        status, doc = call(market, fm.GATEWAY_HOST, path, data)
        assert (status, doc["ret"], doc["data"]) == (200, ["SUCCESS::调用成功"], answer)
    assert seen == [{"mine": 1}, {}]
    # The bare address is the gateway too; its requests are the gateway's.
    assert call(market, "127.0.0.1", path, b"data={}")[1]["data"] == {"default": True}
    assert [r.route for r in market.gateway_requests(api)] == [api] * 3
    # A path of the gateway host that is no API call is not found.
    assert call(market, fm.GATEWAY_HOST, "/other")[0] == 404


def test_reset_forgets_scripts_handlers_records_and_token_state(market):
    market.script("a.b", fm.success({"x": 1}))
    market.passport.route(passport.HAS_LOGIN_PATH, Reply(json={}))
    market.gateway.token_authority = True
    market.gateway.allow("frame", "sign", "form", "headers")
    market.gateway.rotate_token()
    call(market, fm.GATEWAY_HOST, "/h5/a.b/1.0/?api=a.b", b"data={}")
    market.reset()
    assert market.requests == [] and market.gateway.issued_tokens == [] and not market.gateway.token_authority
    assert market.gateway.lenient == set()                  # strict again
    assert market.passport.guard.strict and market.upload.guard.strict
    market.passport.guard.allow()
    assert call(market, fm.GATEWAY_HOST, "/h5/a.b/1.0/?api=a.b", b"data={}")[1]["ret"][0].startswith(
        "FAIL_SYS_ILLEGAL_ACCESS::")
    market.gateway.allow("frame", "sign", "form", "headers")
    assert call(market, fm.PASSPORT_HOST, passport.HAS_LOGIN_PATH)[0] == 404
    assert call(market, fm.GATEWAY_HOST, "/h5/a.b/1.0/?api=a.b", b"data={}")[1]["data"] == {}


def _framed(api, data='{"a":1}', token="tokA", **kw):
    """The frame of a call of `api` as the client's operation of it sends it."""
    from fakes import gateway
    version, tag = gateway.CLIENT_APIS.get(api, ("1.0", None))
    return gateway.client_frame(api, data, token, **{"version": version, "spm_cnt": tag or "", **kw})


def _signed(market, api="mtop.some.api", data='{"a":1}', token="tokA", query=None, headers=None, body=None,
            method="POST", path_version=None):
    """(status, doc) of a gateway call as the client makes it, with one part changed."""
    from fakes import gateway
    import urllib.parse
    q = query if query is not None else _framed(api, data, token)
    h = gateway.client_headers(market, token)
    h.update(headers or {})
    h = {k: v for k, v in h.items() if v is not None}
    raw = body if body is not None else urllib.parse.urlencode({"data": data}).encode()
    version = path_version or dict(q).get("v", "1.0")
    req = urllib.request.Request(f"http://127.0.0.1:{market.port}/h5/{api}/{version}/?" + urllib.parse.urlencode(q),
                                 data=raw if method == "POST" else None, method=method,
                                 headers={"Host": fm.GATEWAY_HOST, **h})
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.status, json.loads(r.read())


def _reframed(change):
    from fakes import gateway
    q = gateway.client_frame("mtop.some.api", '{"a":1}', "tokA")
    return change(q)


@pytest.mark.parametrize("check, call_kw", [
    ("frame", dict(query=_reframed(lambda q: [q[1], q[0]] + q[2:]))),                      # key order
    ("frame", dict(query=_reframed(lambda q: q[:5] + [("type", "json")] + q[6:]))),        # a fixed value
    ("frame", dict(query=_reframed(lambda q: q[:1] + [("appKey", "1")] + q[2:]))),         # another app key
    ("sign", dict(headers={"cookie": "_m_h5_tk=tokB_1700000000000"})),                     # not the cookie's token
    ("sign", dict(data='{"a":2}', query=_reframed(lambda q: q))),                          # not over this data
    ("form", dict(headers={"content-type": "text/plain"})),
    ("form", dict(body=b'data=%7B%22a%22%3A1%7D&extra=1')),
    ("headers", dict(headers={"origin": None})),
    ("headers", dict(headers={"user-agent": "python-urllib"})),
    # the path's version is the frame's
    ("frame", dict(query=_reframed(lambda q: q[:4] + [("v", "2.0")] + q[5:]), path_version="1.0")),
    # the default page tag comes with its pair, whole and with its values; a tag of the caller's own without it
    ("frame", dict(api=TOKEN_API, query=_framed(TOKEN_API)[:-2])),
    ("frame", dict(query=_framed("mtop.some.api")[:-1])),
    ("frame", dict(query=_framed("mtop.some.api")[:-1] + [("log_id", "x")])),
    ("frame", dict(query=_framed("mtop.some.api", spm_cnt="a21ybx.item.0.0") + [("spm_pre", "x")])),
    ("frame", dict(api=CONSIGN_API, query=_framed(CONSIGN_API, spm_cnt=""))),
    # the version and page tag each operation of the client sends
    ("frame", dict(api=SESSION_API, query=_framed(SESSION_API, version="1.0"))),
    ("frame", dict(api=ORDER_LIST_API, query=_framed(ORDER_LIST_API, spm_cnt="a21ybx.item.0.0"))),
    # the data in the form body, for every API sent that way
    ("form", dict(api=TOKEN_API, query=_framed(TOKEN_API) + [("data", '{"a":1}')], body=b"")),
    # every one of the session's twelve default headers, with its value
    *[("headers", dict(headers={name: None})) for name in SESSION_HEADER_NAMES],
    ("headers", dict(headers={"sec-ch-ua-platform": "Windows", "accept-language": "en"})),
])
def test_the_gateway_refuses_a_call_that_breaks_a_requirement(market, check, call_kw):
    assert _signed(market)[1]["ret"] == ["SUCCESS::调用成功"]          # the client's own form passes
    assert _signed(market, api=call_kw.get("api", "mtop.some.api"))[1]["ret"] == ["SUCCESS::调用成功"]
    status, doc = _signed(market, **call_kw)
    assert doc["ret"][0].startswith(f"FAIL_SYS_ILLEGAL_ACCESS::非法请求（{check}: "), doc
    market.gateway.allow(check)                                         # leniency, asked for by name
    assert _signed(market, **call_kw)[1]["ret"] == ["SUCCESS::调用成功"]
    market.reset()
    assert _signed(market, **call_kw)[1]["ret"][0].startswith("FAIL_SYS_ILLEGAL_ACCESS::")


def test_the_gateway_checks_data_in_the_query_and_the_token_of_the_cookie(market):
    from fakes import gateway
    import urllib.parse
    data = '{"q":1}'
    (warmup,) = gateway.QUERY_DATA_APIS                 # the one call whose data rides in the query
    q = gateway.client_frame(warmup, data, "tokA") + [("data", data)]
    assert _signed(market, api=warmup, query=q, body=b"")[1]["ret"] == ["SUCCESS::调用成功"]
    bad = gateway.client_frame(warmup, '{"q":2}', "tokA") + [("data", data)]
    assert _signed(market, api=warmup, query=bad, body=b"")[1]["ret"][0].startswith(
        "FAIL_SYS_ILLEGAL_ACCESS::非法请求（sign")
    elsewhere = gateway.client_frame("mtop.some.api", data, "tokA") + [("data", data)]
    assert _signed(market, query=elsewhere, body=b"")[1]["ret"][0].startswith(
        "FAIL_SYS_ILLEGAL_ACCESS::非法请求（form")
    with pytest.raises(ValueError):
        market.gateway.allow("sgin")

    # the token authority wants the token it issued, read from the request's own cookie
    market.gateway.token_authority = True
    current = market.gateway.rotate_token()
    stale = _signed(market, token="tokA")[1]
    assert stale["ret"] == ["FAIL_SYS_TOKEN_EXOIRED::令牌过期"]
    assert _signed(market, token=current)[1]["ret"] == ["SUCCESS::调用成功"]


def _login_check(market, drop=None, **changes):
    """(status, doc) of the login check as the client sends it, one part changed."""
    import urllib.parse
    from fakes.passport import HAS_LOGIN_FORM, BROWSER_UA
    origin = market.base(fm.WEB_HOST)
    cookies = {"unb": "1", "XSRF-TOKEN": "x", "cookie2": "c2", "cna": "n"}
    own = {"hid": "1", "_csrf_token": "x", "hsiz": "c2", "deviceId": "n", "documentReferer": origin + "/"}
    form = [(k, own.get(k, v)) for k, v in HAS_LOGIN_FORM if k != drop]
    form = [(k, changes.get(k, v)) for k, v in form]
    headers = {"origin": origin, "referer": origin + "/", "user-agent": BROWSER_UA,
               "content-type": "application/x-www-form-urlencoded",
               "cookie": "; ".join(f"{k}={v}" for k, v in cookies.items())}
    return call(market, fm.PASSPORT_HOST, passport.HAS_LOGIN_PATH + "?appName=xianyu&fromSite=77",
                urllib.parse.urlencode(form).encode(), headers)


def test_the_passport_and_the_upload_refuse_what_is_not_the_clients_form(market, uploads):
    market.passport.route(passport.HAS_LOGIN_PATH, Reply(json={"content": {"success": True}}))
    assert _login_check(market) == (200, {"content": {"success": True}})
    for broken in (dict(drop="umidTag"), dict(lang="en"), dict(hid="2"), dict(documentReferer="x")):
        status, doc = _login_check(market, **broken)
        assert status == 400 and doc["content"] == {"success": False} and doc["error"], broken
    market.passport.guard.allow()
    assert _login_check(market, lang="en")[0] == 200

    import urllib.parse
    from fakes.upload import BROWSER_UA, UPLOAD_QUERY
    origin = market.base(fm.WEB_HOST)
    body = form_body(('form-data; name="file"; filename="a.png"', "image/png", upload.tiny_png(1, 1)))
    headers = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}", "origin": origin, "user-agent": BROWSER_UA}
    path = upload.UPLOAD_PATH + "?" + urllib.parse.urlencode(UPLOAD_QUERY)
    assert call(market, fm.UPLOAD_HOST, path, body, headers)[1]["object"]["pix"] == "1x1"
    two = form_body(('form-data; name="meta"', None, b"1"),
                    ('form-data; name="file"; filename="a.png"', "image/png", upload.tiny_png(1, 1)))
    assert call(market, fm.UPLOAD_HOST, path, two, headers)[1]["message"].startswith("parts ")
    assert call(market, fm.UPLOAD_HOST, path, body, {**headers, "user-agent": "x"})[1]["message"].startswith("user-agent")
    assert len(uploads.uploads) == 1


def test_a_peer_without_a_default_host_refuses_unknown_hosts():
    with HttpPeer() as peer:
        peer.mount("a.test").route("/", Reply(json="a"))
        assert call(peer, "a.test", "/") == (200, "a")
        assert call(peer, "b.test", "/")[0] == 404
        assert [r.service for r in peer.requests] == ["a.test", None]


def test_uploads_are_read_as_multipart(market):
    store = upload.UploadService()
    market.upload.route(upload.UPLOAD_PATH, store)
    chat_upload.install(market, "mtop.chat.up")
    body = form_body(('form-data; name="meta"', None, b"1"),
                     ('form-data; name="file"; filename="a \\"b\\" %22c%22 图.png"', "image/png",
                      upload.tiny_png(3, 4) + b"\r\n--b0und"))
    ctype = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}
    status, doc = call(market, fm.UPLOAD_HOST, upload.UPLOAD_PATH, body, ctype)
    assert status == 400 and doc["message"].startswith("query ")       # not the client's form: refused
    market.upload.guard.allow()                                          # the parsing is the subject here
    status, doc = call(market, fm.UPLOAD_HOST, upload.UPLOAD_PATH, body, ctype)
    assert status == 200 and doc["object"]["pix"] == "3x4"
    ((_, parts),) = store.uploads
    assert [(p.name, p.filename, p.content_type) for p in parts] == [
        ("meta", None, None), ("file", 'a "b" "c" 图.png', "image/png")]
    assert parts[1].data.endswith(b"\r\n--b0und")              # a boundary's prefix inside the data stays data
    status, doc = call(market, fm.GATEWAY_HOST, chat_upload.upload_path("mtop.chat.up"), body, ctype)
    assert doc["data"]["url"] == chat_upload.link_for(parts[1].data)
    assert len(chat_upload.requests(market, "mtop.chat.up")) == 1


@pytest.mark.parametrize("ctype, body", [
    ("application/json", b"{}"),
    (f"multipart/form-data; boundary={BOUNDARY}", b"junk"),
    (f"multipart/form-data; boundary={BOUNDARY}", f"--{BOUNDARY}\r\nno header block".encode()),
    (f"multipart/form-data; boundary={BOUNDARY}", f"--{BOUNDARY}\r\nA: b\r\n\r\nunterminated".encode()),
])
def test_broken_multipart_bodies_are_refused(ctype, body):
    with pytest.raises(ValueError):
        multipart.parse(ctype, body)
