"""Lister publish payload: amounts in cents against CPython's own rounding,
the account's publish address with its cache, and the payload's key order,
JSON types and inputs, with real clients against the fake gateway and
upload service."""
import json
import math

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import upload as fu  # noqa: E402
import paths  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
PICS = [{"url": "https://img/1.png", "width": 800, "height": 600}, {"url": "https://img/2.png", "width": 1,
                                                                     "height": 2}]
CAT = {"cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t9"}
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场",
       "gps": "121.4737,31.2304"}
RAW_A = {"prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场", "divisionId": 310101,
         "poiId": 77, "longitude": 1.5, "latitude": 2.5}
RAW_B = {"prov": "浙江", "city": "杭州市", "area": "西湖区", "divisionId": "330106"}


def ref_cent(v):
    if not v:
        v = 0
    try:
        x = float(v)
    except (TypeError, ValueError, OverflowError):  # too large for a double: no usable amount
        return "0"
    if not math.isfinite(x):
        return "0"
    return str(round(x * 100))


CENTS = [(12.5, "1250"), (" 8 ", "800"), ("12.5", "1250"), (19.99, "1999"), (0.29, "29"), (0.125, "12"),
         (0.135, "14"), (0.025, "2"), (0.015, "2"), (1.005, "100"), (-3, "-300"), (True, "100"), (None, "0"),
         (False, "0"), (0, "0"), ("", "0"), ("abc", "0"), ([1], "0"), (float("nan"), "0"), (float("inf"), "0"),
         ("-inf", "0"), (-0.001, "0"), (1e300, None), (-1e300, None), (2 ** 70, None), ("１２.５", "1250"),
         (0.005, "0"), (-0.005, "0"), (0.015000001, "2"), (10 ** 400, "0"), (-(10 ** 400), "0"),
         (2 ** 1023 * 2, None), ("9" * 400, "0")]


@pytest.mark.parametrize("v, expected", CENTS, ids=lambda v: repr(v)[:30])
def test_to_cent_as_cpython_rounds(v, expected):
    out = L._to_cent(v)
    assert out == ref_cent(v)
    if expected is not None:
        assert out == expected


@pytest.fixture
def api(market):
    return ma.MarketApis(COOKIE)


def tpl(**over):
    t = L.Lister._normalize_template(dict(
        {"name": "模板一", "title": "点卡 100", "desc": "说明", "price": 12.5, "stock": 5, "delivery": "包邮",
         "images": ["https://img/x.png"], "can_self_pickup": False}, **over))
    return t


def lister_with(**section):
    store = ConfigStore({"listing": section})
    return L.Lister(store), store


GOLDEN = (
    '{"freebies":false,"itemTypeStr":"b","quantity":"5","simpleItem":"true","imageInfoDOList":['
    '{"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"https://img/1.png",'
    '"heightSize":600,"widthSize":800,"major":true,"type":0,"status":"done"},'
    '{"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"https://img/2.png",'
    '"heightSize":2,"widthSize":1,"major":false,"type":0,"status":"done"}],'
    '"itemTextDTO":{"desc":"说明","title":"点卡 100","titleDescSeparate":true},"itemLabelExtList":[],'
    '"itemPriceDTO":{"priceInCent":"1250","origPriceInCent":"2000"},'
    '"userRightsProtocols":[{"enable":false,"serviceCode":"SKILL_PLAY_NO_MIND"}],'
    '"itemPostFeeDTO":{"canFreeShipping":false,"supportFreight":true,"onlyTakeSelf":false,'
    '"postPriceInCent":"800","templateId":"0"},'
    '"itemAddrDTO":{"area":"黄浦区","city":"上海市","divisionId":"310101","gps":"121.4737,31.2304",'
    '"poiId":"","poiName":"人民广场","prov":"上海"},"defaultPrice":false,'
    '"itemCatDTO":{"catId":"50023914","catName":"点卡","channelCatId":"201461105","tbCatId":"t9"},'
    '"onlyTakeSelf":true,"uniqueCode":"1775897582791680","sourceId":"pcMainPublish","bizcode":"pcMainPublish",'
    '"publishScene":"pcMainPublish"}')


def test_golden_payload_without_a_gateway_call(market, api):
    lister, _ = lister_with(delivery="一口价", postage=8)
    t = tpl(delivery="", orig_price=20, can_self_pickup=True)
    before = json.dumps(t)
    out = lister.build_payload(t, apis=api, account_id="a", image_infos=PICS, cat_info=CAT, location=LOC)
    assert json.dumps(out, ensure_ascii=False, separators=(",", ":")) == GOLDEN
    assert market.gateway_requests() == [] and json.dumps(t) == before
    t["stock"] = 1
    again = lister.build_payload(t, apis=api, account_id="a", image_infos=PICS, cat_info=CAT, location=LOC)
    assert again["quantity"] == "1" and dict(again, quantity="5") == out
    assert market.gateway_requests() == []


POST_FEES = [
    ("包邮", {"canFreeShipping": True, "supportFreight": True, "onlyTakeSelf": False}),
    ("按距离计费", {"canFreeShipping": False, "supportFreight": True, "onlyTakeSelf": False, "templateId": "-100"}),
    ("一口价", {"canFreeShipping": False, "supportFreight": True, "onlyTakeSelf": False, "postPriceInCent": "350",
              "templateId": "0"}),
    ("无需邮寄", {"canFreeShipping": False, "supportFreight": False, "onlyTakeSelf": False, "templateId": "0"}),
    ("自提", {"canFreeShipping": False, "supportFreight": False, "onlyTakeSelf": False, "templateId": "0"}),
]


@pytest.mark.parametrize("mode, fee", POST_FEES)
def test_post_fee(mode, fee):
    lister, _ = lister_with(postage=9)
    out = lister.build_payload(tpl(delivery=mode, postage=3.5), image_infos=[], cat_info=CAT, location=LOC)
    assert out["itemPostFeeDTO"] == fee and list(out["itemPostFeeDTO"]) == list(fee)


def test_the_payload_reads_its_settings_alone():
    """The build reads the delivery settings it uses, not the section with its
    list and templates: a stored list it could not convert leaves them be."""
    huge = [{"item_id": "12345678", "n": 10 ** 400}]  # beyond what a float holds
    lister, _ = lister_with(delivery="一口价", postage=6, my_items=huge, templates=huge)
    out = lister.build_payload(tpl(delivery="", postage=0), image_infos=[], cat_info=CAT, location=LOC)
    assert out["itemPostFeeDTO"]["postPriceInCent"] == "600"


@pytest.mark.parametrize("price, orig, dto, default", [
    (12.5, 0, {"priceInCent": "1250"}, False),
    (12.5, 20, {"priceInCent": "1250", "origPriceInCent": "2000"}, False),
    (0, 20, {"origPriceInCent": "2000"}, True),
    (-1, -1, {}, True),
])
def test_price_keys(price, orig, dto, default):
    lister, _ = lister_with()
    out = lister.build_payload(tpl(price=price, orig_price=orig), image_infos=[], cat_info=CAT, location=LOC)
    assert (out["itemPriceDTO"], out["defaultPrice"]) == (dto, default)
    assert list(out["itemPriceDTO"]) == list(dto)


def test_stock_zero_reads_one():
    lister, _ = lister_with()
    t = tpl()
    t["stock"] = 0
    assert lister.build_payload(t, image_infos=[], cat_info=CAT, location=LOC)["quantity"] == "1"


def test_address_from_the_template_and_from_the_first_raw_entry(market, api):
    lister, _ = lister_with()
    own = lister.build_payload(tpl(location=LOC), apis=api, image_infos=[], cat_info=CAT)
    assert own["itemAddrDTO"] == {"area": "黄浦区", "city": "上海市", "divisionId": "310101",
                                  "gps": "121.4737,31.2304", "poiId": "", "poiName": "人民广场", "prov": "上海"}
    loc = {"prov": "x", "city": "x", "area": "x", "poi": "记录", "division_id": "999", "all": [RAW_A, RAW_B]}
    first = lister.build_payload(tpl(), image_infos=[], cat_info=CAT, location=loc)["itemAddrDTO"]
    assert first == {"area": "黄浦区", "city": "上海市", "divisionId": "310101", "gps": "1.5,2.5", "poiId": "77",
                     "poiName": "人民广场", "prov": "上海"}
    loc["all"] = [RAW_B]
    second = lister.build_payload(tpl(), image_infos=[], cat_info=CAT, location=loc)["itemAddrDTO"]
    assert (second["divisionId"], second["gps"], second["poiName"], second["poiId"]) == ("330106", "", "记录", "")
    assert market.gateway_requests() == []


def test_errors_without_a_client():
    lister, _ = lister_with()
    assert lister.build_payload(tpl(), image_infos=[], location=LOC) == {"error": "类目未确定：账号接口不可用"}
    assert lister.build_payload(tpl(), image_infos=[], cat_info=CAT) == {"error": "发布地址未获取到：账号接口不可用"}
    # a cat_info with only an error gives way to the template's ids
    out = lister.build_payload(tpl(cat_id="5", channel_cat_id="c5"), image_infos=[], cat_info={"error": "x"},
                               location=LOC)
    assert out["itemCatDTO"] == {"catId": "5", "catName": "", "channelCatId": "c5", "tbCatId": ""}


def test_missing_channel_id_is_warned_and_sent_empty():
    lister, _ = lister_with()
    logs = CoreLog(LOG_FILE)
    out = lister.build_payload(tpl(), image_infos=[], cat_info={"cat_id": "7"}, location=LOC)
    assert out["itemCatDTO"] == {"catId": "7", "catName": "", "channelCatId": "", "tbCatId": ""}
    logs.wait("WARNING", lambda t: t == "类目 7 缺 channelCatId，发布很可能被闲鱼以「渠道类目路径查询失败」拒绝")


@pytest.fixture
def images(tmp_path, monkeypatch):
    monkeypatch.setattr(paths, "_base_dir", str(tmp_path))
    monkeypatch.setattr(paths, "fail_calls", False)
    folder = tmp_path / "data" / "images"
    folder.mkdir(parents=True)
    for n in range(4):
        (folder / f"p{n}.png").write_bytes(fu.tiny_png(10 + n, 20))
    return folder


def test_nothing_uploaded_in_dry_run(market, api, images, uploads):
    lister, _ = lister_with(dry_run=True, upload_images_in_dry_run=False)
    logs = CoreLog(LOG_FILE)
    t = tpl(images=["p0.png", "https://img/web.png", "p1.png", "p2.png", "p3.png"])
    out = lister.build_payload(t, apis=api, cat_info=CAT, location=LOC)
    assert [p["url"] for p in out["imageInfoDOList"]] == ["https://img/web.png"] and uploads.uploads == []
    (line,) = logs.wait("WARNING", lambda s: s.startswith("模板[模板一] 图片问题: "))
    assert line.count("无可用接口，图片未上传") == 3


def test_uploaded_when_live(market, api, images, uploads):
    lister, _ = lister_with(dry_run=False)
    out = lister.build_payload(tpl(images=["p0.png", "p1.png"]), apis=api, cat_info=CAT, location=LOC)
    assert [(p["widthSize"], p["major"]) for p in out["imageInfoDOList"]] == [(10, True), (11, False)]
    assert len(uploads.uploads) == 2


@pytest.mark.parametrize("over, section, error", [
    ({"price": float("nan")}, {}, "价格无效"),
    ({"price": 1e300}, {}, "价格超上限（99999999）"),
    ({"orig_price": 1e300}, {}, "原价超上限（99999999）"),
    ({"orig_price": float("inf")}, {}, "原价超上限（99999999）"),
    ({"delivery": "一口价", "postage": -1}, {}, "运费超出范围（0~99999999）"),
    ({"delivery": "一口价"}, {"postage": float("nan")}, "运费超出范围（0~99999999）"),
    ({"delivery": "一口价"}, {"postage": "1e999"}, "运费超出范围（0~99999999）"),
    ({"delivery": "一口价", "postage": 1e9}, {}, "运费超出范围（0~99999999）"),
])
def test_bad_amounts_stop_before_any_upload(market, api, images, uploads, over, section, error):
    lister, _ = lister_with(dry_run=False, **section)
    t = tpl(images=["p0.png"])
    t.update(over)  # as a caller could hand it over, past normalisation
    assert lister.build_payload(t, apis=api) == {"error": error}
    assert uploads.uploads == [] and market.gateway_requests() == []


def test_postage_outside_fixed_mode_is_not_sent():
    lister, _ = lister_with()
    t = tpl(delivery="包邮")
    t["postage"] = -5
    assert "postPriceInCent" not in lister.build_payload(t, image_infos=[], cat_info=CAT, location=LOC)["itemPostFeeDTO"]


def test_get_location_cache(market, api):
    lister, _ = lister_with()
    market.script(ma.LOCATION_API, fm.success({}), fm.success({"selectedPoi": RAW_A}), fm.success({"selectedPoi": RAW_B}),
                  fm.success({"selectedPoi": RAW_B}))
    assert lister.get_location(account_id="a", apis=api) == {"error": "获取默认地址失败"}
    first = lister.get_location(account_id="a", apis=api)
    assert first["division_id"] == "310101" and list(lister._loc_cache) == ["a"]
    assert lister.get_location(account_id="a", apis=api) == first
    assert lister.get_location(account_id="a") == first  # from the cache without a client
    assert len(market.gateway_requests(ma.LOCATION_API)) == 2
    assert lister.get_location(apis=api)["division_id"] == "330106"
    assert lister.get_location(apis=api)["division_id"] == "330106"
    assert len(market.gateway_requests(ma.LOCATION_API)) == 4 and list(lister._loc_cache) == ["a"]
    assert lister.get_location() == {"error": "账号接口不可用"}


class Text(str):
    pass


class Whole(int):
    pass


def test_a_payload_of_the_hosts_records_read_where_they_lie():
    """Everything at hand: the host's records are read in place with one read
    of the settings; odd values arrive as the converter made them (exact
    types, a mutable value copied), every record and list of the payload is
    its own, so changing one changes neither the inputs nor the next payload."""
    lister, store = lister_with(delivery="一口价", postage=8)
    t = tpl(delivery="", orig_price=20, can_self_pickup=True)
    infos = ({"url": Text("https://img/1.png"), "width": Whole(800), "height": 600}, "junk",
             {"url": None, "width": None}, {"url": ["a"], "height": 2.5})
    cat = {"cat_id": "50023914", "cat_name": None, "channel_cat_id": "201461105"}
    loc = {"division_id": 310101, "all": ({"divisionId": 5, "poi": "p", "area": 0},), "gps": Text("1,2")}
    before = json.dumps([t, infos, cat, loc])
    del store.calls[:]
    out = lister.build_payload(t, image_infos=infos, cat_info=cat, location=loc)
    assert [op for op, _ in store.calls] == ["section"]
    pics = out["imageInfoDOList"]
    assert [(p["url"], p["widthSize"], p["heightSize"], p["major"]) for p in pics] == [
        ("https://img/1.png", 800, 600, True), ("", 0, 0, False), ("", 0, 0, False), (["a"], 0, 2.5, False)]
    assert [type(pics[0][k]) for k in ("url", "widthSize", "heightSize")] == [str, int, int]
    assert out["itemCatDTO"] == {"catId": "50023914", "catName": None, "channelCatId": "201461105", "tbCatId": ""}
    assert out["itemAddrDTO"] == {"area": "", "city": "", "divisionId": "5", "gps": "1,2", "poiId": "",
                                  "poiName": "p", "prov": ""}
    assert type(out["itemAddrDTO"]["gps"]) is str
    assert out["itemTextDTO"] == {"desc": "说明", "title": "点卡 100", "titleDescSeparate": True}
    assert out["quantity"] == "5" and out["itemPriceDTO"] == {"priceInCent": "1250", "origPriceInCent": "2000"}
    assert pics[3]["url"] is not infos[3]["url"]
    pics[0]["extraInfo"]["isH"] = "true"
    pics[3]["url"].append("b")
    out["userRightsProtocols"][0]["enable"] = True
    out["itemLabelExtList"].append(1)
    assert json.dumps([t, infos, cat, loc]) == before
    again = lister.build_payload(t, image_infos=infos, cat_info=cat, location=loc)
    assert again["imageInfoDOList"][0]["extraInfo"] == {"isH": "false", "isT": "false", "raw": "false"}
    assert again["imageInfoDOList"][1]["extraInfo"] is not again["imageInfoDOList"][2]["extraInfo"]
    assert again["userRightsProtocols"] == [{"enable": False, "serviceCode": "SKILL_PLAY_NO_MIND"}]
    assert again["itemLabelExtList"] == [] and again["imageInfoDOList"][3]["url"] == ["a"]
    # refused amounts answer the same way on this road
    bad = dict(t, price=float("nan"))
    assert lister.build_payload(bad, image_infos=infos, cat_info=cat, location=loc) == {"error": "价格无效"}


def test_a_normalised_template_passes_on_the_hosts_unchanged_texts():
    """Texts the normalisation leaves as they are stay the host's own str
    objects (as str() and strip() hand them back); changed ones are new,
    and the record's containers are its own."""
    loc = {"city": "上海市", "poi": Text("广场")}
    raw = {"name": "名", "title": " 题 ", "images": ["a.jpg", Text("b.jpg"), 7], "location": loc}
    out = L.Lister._normalize_template(raw)
    assert out["name"] is raw["name"] and out["images"][0] is raw["images"][0]
    assert out["title"] == "题" and out["location"]["city"] is loc["city"]
    assert [type(v) for v in out["images"]] == [str, str, str] and out["images"] == ["a.jpg", "b.jpg", "7"]
    assert type(out["location"]["poi"]) is str and out["location"]["poi"] == "广场"
    assert out["images"] is not raw["images"] and out["location"] is not loc
