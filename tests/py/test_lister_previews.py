"""Lister's template-editor previews against the fake gateway and upload
service with real clients: category recognition (pictures uploaded every
time, nothing cached), the default publish address and the payload preview
with its placeholders."""
import pytest

from fakes.core_log import use_core_env

use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import upload as fu  # noqa: E402
import paths  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
WEB = "https://img.example.test/w.jpg"
RAW = {"prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场", "divisionId": "310101"}


def guess(cat_id="50023914", name="点卡"):
    return fm.success({"categoryPredictResult": {"catId": cat_id, "catName": name, "channelCatId": "c1",
                                                 "tbCatId": "t1", "confidence": 0.9}})


@pytest.fixture
def images(tmp_path, monkeypatch):
    monkeypatch.setattr(paths, "_base_dir", str(tmp_path))
    monkeypatch.setattr(paths, "fail_calls", False)
    folder = tmp_path / "data" / "images"
    folder.mkdir(parents=True)
    (folder / "a.png").write_bytes(fu.tiny_png(8, 6))
    return folder


@pytest.fixture
def lister(market):
    api = ma.MarketApis(COOKIE)
    lister = L.Lister(ConfigStore())
    lister.attach_client_provider(lambda a: (api, "店") if a == "acc" else (None, ""))
    return lister


def asked(market, api):
    return len(market.gateway_requests(api))


@pytest.mark.parametrize("title, pics, upload, answer, expected", [
    ("点卡", [], True, None, {"error": "图片不可用："}),
    ("点卡", ["a.png", "b.png"], False, None,
     {"error": "图片不可用：无可用接口，图片未上传: a.png; 图片不存在: b.png"}),
    ("点卡", ["x.png", "y.png", "z.png"], True, None, {"error": "图片不可用：图片不存在: x.png; 图片不存在: y.png"}),
    ("", [WEB], True, None, {"error": "请先填写商品标题，类目识别依赖标题"}),
    (" ", [WEB], True, "fail", "error"),
    ("点卡", [WEB], True, "empty", "error"),
], ids=["no pictures", "no upload", "three bad", "no title", "blank title asked", "failed recognition"])
def test_recognize_refusals(market, lister, images, uploads, title, pics, upload, answer, expected):
    if answer == "fail":
        market.script(ma.RECOMMEND_API, fm.ret("FAIL_BIZ_CAT::" + "类" * 300))
    elif answer == "empty":
        market.script(ma.RECOMMEND_API, fm.success({"x": 1}))
    out = lister.recognize(title, pics, "acc", upload=upload)
    if expected == "error":
        assert list(out) == ["error", "image_infos"] and 0 < len(out["error"]) <= 200
        assert out["image_infos"] == [{"url": WEB, "width": 0, "height": 0}]
        assert asked(market, ma.RECOMMEND_API) == 1
    else:
        assert out == expected and asked(market, ma.RECOMMEND_API) == 0
    assert uploads.uploads == []


def test_recognize_uploads_then_asks_every_time(market, lister, images, uploads):
    market.script(ma.RECOMMEND_API, guess(), guess(cat_id="2"))
    first = lister.recognize("点卡", ["a.png", "gone.png", WEB], "acc")
    assert list(first) == ["ok", "category", "image_infos", "image_errors"]
    assert first["category"]["cat_id"] == "50023914" and first["image_errors"] == ["图片不存在: gone.png"]
    assert [(i["width"], i["height"]) for i in first["image_infos"]] == [(8, 6), (0, 0)]
    second = lister.recognize("点卡", ["a.png", "gone.png", WEB], "acc")
    assert second["category"]["cat_id"] == "2"
    assert len(uploads.uploads) == 2 and asked(market, ma.RECOMMEND_API) == 2
    assert lister._cat_cache == {}
    # pictures are uploaded even when the title is missing
    assert lister.recognize("", ["a.png"], "acc") == {"error": "请先填写商品标题，类目识别依赖标题"}
    assert len(uploads.uploads) == 3


def test_no_client(market, lister):
    assert lister.recognize("t", [WEB], "other") == {"error": "账号凭证不可用"}
    assert lister.locate("other") == {"error": "账号凭证不可用"}
    assert L.Lister(ConfigStore()).locate("acc") == {"error": "账号凭证不可用"}
    assert market.gateway_requests() == []


def test_locate(market, lister):
    market.script(ma.LOCATION_API, fm.success({"selectedPoi": RAW}), fm.success({}),
                  fm.success({"selectedPoi": dict(RAW, divisionId="")}), fm.success({"selectedPoi": RAW}))
    found = lister.locate("acc")
    assert found["ok"] is True and found["location"]["division_id"] == "310101"
    for _ in range(2):
        failed = lister.locate("acc")
        assert list(failed) == ["error"] and 0 < len(failed["error"]) <= 200
    assert lister.locate("acc")["ok"] is True
    assert asked(market, ma.LOCATION_API) == 4 and lister._loc_cache == {}


def tpl(**over):
    return dict({"title": "点卡 100", "price": 12.5, "images": [WEB] * 9, "delivery": "包邮"}, **over)


def test_preview_placeholders(market, lister):
    out = lister.preview_payload(tpl(), "")
    assert list(out) == ["ok", "payload"]
    p = out["payload"]
    assert p["itemCatDTO"] == {"catId": "(待AI识别)", "catName": "(待AI识别)", "channelCatId": "", "tbCatId": ""}
    assert p["itemAddrDTO"]["divisionId"] == "(待取默认地址)" and p["itemAddrDTO"]["prov"] == ""
    assert [i["url"] for i in p["imageInfoDOList"]] == ["(上传后填入CDN地址)"]
    assert market.gateway_requests() == []


def test_preview_address(market, lister):
    own = {"division_id": "330106", "prov": "浙江", "city": "杭州市", "area": "西湖区", "poi": "", "gps": ""}
    p = lister.preview_payload(tpl(location=own, cat_id="5", cat_name="五", channel_cat_id="c5"), "acc")["payload"]
    assert p["itemAddrDTO"]["divisionId"] == "330106" and p["itemCatDTO"]["catId"] == "5"
    assert market.gateway_requests() == []  # its own address: nothing asked
    market.script(ma.LOCATION_API, fm.success({"selectedPoi": RAW}), fm.success({}))
    assert lister.preview_payload(tpl(), "acc")["payload"]["itemAddrDTO"]["divisionId"] == "310101"
    assert lister.preview_payload(tpl(), "acc")["payload"]["itemAddrDTO"]["divisionId"] == "(待取默认地址)"
    assert asked(market, ma.LOCATION_API) == 2 and lister._loc_cache == {}


def test_preview_of_an_unpublishable_template(market, lister):
    assert lister.preview_payload(tpl(title=""), "acc") == {"error": "标题不能为空"}
    assert lister.preview_payload({}, account_id="acc") == {"error": "标题不能为空"}
    assert market.gateway_requests() == []
