"""Lister listing templates against the fake configuration store: the two
number readings against CPython's own float() and int(), the normalisation
into the eighteen keys, the saved list and the check before publishing
(with the refusal of amounts that are not finite or out of range)."""
import copy
import math
import re

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from config_store import ConfigStore  # noqa: E402

def ref_f(v, d=0.0):
    if isinstance(v, bool):
        return float(v)
    if not isinstance(v, (int, float, str)):
        return d
    try:
        x = float(v)
    except (ValueError, OverflowError):
        return d
    return x if math.isfinite(x) else d


def ref_i(v, d=0):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, float) and not math.isfinite(v):
        return d
    if not isinstance(v, (int, float, str)):
        return d
    try:
        return int(v)  # no upper bound: beyond 64 bits the digits stand
    except ValueError:
        return d


NUMBERS = ["12.50", "１２", "１２.５", "٣", " 7 ", "\u30008\u3000", "+5", "-0", "1e3", "1E-2", "1_000", "", "  ",
           "abc", "12元", "1,000", "3.5", "inf", "-Infinity", "nan", "1e999", "9" * 25, True, False, None, [], {},
           [1], 0, 7, -3, 2.9, -2.9, 1e300, -1e300, 2 ** 62, 2 ** 63, 2 ** 70, -(2 ** 70), float("nan"),
           float("inf"), float("-inf"), 2 ** 64, 10 ** 400, -(10 ** 400), "9" * 400, "-１" + "0" * 30, 1e20]


@pytest.mark.parametrize("v", NUMBERS, ids=lambda v: repr(v)[:30])
def test_number_readings_as_cpython(v):
    f = L.Lister._f(v, 4.5)
    expected = ref_f(v, 4.5)
    assert f == expected and type(f) is float
    assert L.Lister._i(v, 42) == ref_i(v, 42)


# -------------------------------------------------------- normalisation --

KEYS = ["id", "name", "title", "desc", "price", "orig_price", "stock", "cat_id", "cat_name", "channel_cat_id",
        "tb_cat_id", "delivery", "postage", "can_self_pickup", "stuff_status", "location", "images", "enabled"]
EMPTY_LOC = {"division_id": "", "prov": "", "city": "", "area": "", "poi": "", "gps": ""}


def blank(**over):
    out = {"id": "", "name": "", "title": "", "desc": "", "price": 0.0, "orig_price": 0.0, "stock": 1,
           "cat_id": "", "cat_name": "", "channel_cat_id": "", "tb_cat_id": "", "delivery": "", "postage": 0.0,
           "can_self_pickup": True, "stuff_status": 100, "location": dict(EMPTY_LOC), "images": [],
           "enabled": True}
    out.update(over)
    return out


NORMALIZE = [
    (None, blank()),
    ({}, blank()),
    ("text", blank()),
    ([1, 2], blank()),
    ({"title": " 标题\u3000", "stock": "abc", "cat_id": 50023914, "extra": 1},
     blank(title="标题", stock=999, cat_id="50023914")),
    ({"stock": 0}, blank(stock=1)),
    ({"stock": -5}, blank(stock=1)),
    ({"stock": None}, blank(stock=1)),
    ({"stock": "3.5"}, blank(stock=1)),
    ({"stock": 3.9}, blank(stock=3)),
    ({"stock": 2 ** 70}, blank(stock=2 ** 70)),
    ({"stock": -(2 ** 70)}, blank(stock=1)),
    ({"stock": " 18446744073709551616 ", "stuff_status": 10 ** 20}, blank(stock=2 ** 64, stuff_status=10 ** 20)),
    ({"stock": 1e20, "stuff_status": "-９" * 1 + "9" * 30}, blank(stock=10 ** 20, stuff_status=-int("9" * 31))),
    ({"images": [2 ** 64, -(10 ** 30), "x"]}, blank(images=["18446744073709551616", str(-(10 ** 30)), "x"])),
    ({"price": 10 ** 400, "orig_price": -(10 ** 400), "postage": 10 ** 400}, blank()),
    ({"stock": float("inf")}, blank(stock=1)),
    ({"stock": 1, "channel_cat_id": " 201461105 "}, blank(stock=999, channel_cat_id="201461105")),
    ({"stock": 5, "cat_id": "50023914"}, blank(stock=5, cat_id="50023914")),
    ({"stock": "７", "cat_id": "500239140"}, blank(stock=7, cat_id="500239140")),
    ({"price": "12.50", "orig_price": -3, "postage": "￥5"}, blank(price=12.5, orig_price=-3.0)),
    ({"price": float("nan"), "orig_price": "inf", "postage": "1e999"}, blank()),
    ({"can_self_pickup": False, "enabled": 0}, blank(can_self_pickup=False)),
    ({"can_self_pickup": None, "enabled": "false"}, blank()),
    ({"enabled": False}, blank(enabled=False)),
    ({"location": "上海"}, blank()),
    ({"location": ["a"]}, blank()),
    ({"location": {"division_id": 310104, "city": " 上海 ", "poi": 0, "x": "y"}},
     blank(location=dict(EMPTY_LOC, division_id="310104", city=" 上海 "))),
    ({"images": [" ", "a.jpg ", "", "b.jpg", "b.jpg", 0, 12, None, True, 1.5, ["c"], {"u": 1}]},
     blank(images=["a.jpg ", "b.jpg", "b.jpg", "0", "12"])),
    ({"images": "a.jpg"}, blank()),
    ({"category_id": "123"}, blank()),
    ({"id": " ab ", "name": 12, "desc": "  d  ", "stuff_status": "９９", "delivery": " 包邮 "},
     blank(id=" ab ", name="12", desc="d", stuff_status=99, delivery="包邮")),
    ({"stuff_status": "95.0"}, blank()),
]


@pytest.mark.parametrize("raw,expected", NORMALIZE)
def test_normalize_template(raw, expected):
    before = copy.deepcopy(raw)
    out = L.Lister._normalize_template(raw)
    assert out == expected
    assert list(out) == KEYS and list(out["location"]) == list(EMPTY_LOC)
    assert L.Lister._normalize_template(out) == out  # idempotent
    if isinstance(raw, dict):
        assert raw == before or any(isinstance(v, float) and v != v for v in raw.values())


def test_normalized_record_shares_nothing_with_its_input():
    raw = {"title": "t", "images": ["a.jpg"], "location": {"city": "x"}}
    out = L.Lister._normalize_template(raw)
    out["images"].append("b.jpg")
    out["location"]["city"] = "y"
    assert raw == {"title": "t", "images": ["a.jpg"], "location": {"city": "x"}}


# ---------------------------------------------------------------- saving --

def test_save_and_read_back():
    store = ConfigStore({"listing": {"enabled": True, "templates": [{"title": "old"}]}})
    lister = L.Lister(store)
    saved = lister.save_templates([{}, {"title": " 一 "}, {"name": "二", "id": "keep"}, {"desc": "no name"}, None])
    assert [(t["title"], t["name"]) for t in saved] == [("一", ""), ("", "二")]
    assert re.fullmatch(r"[0-9a-f]{10}", saved[0]["id"]) and saved[1]["id"] == "keep"
    assert store.calls[-1] == ("update", {"listing": {"templates": saved}})
    assert store.doc()["listing"]["enabled"] is True  # the section's other keys stay
    assert lister.templates() == saved
    assert lister.save_templates([{}]) == [] and store.doc()["listing"]["templates"] == []
    assert lister.templates() == []
    ids = {t["id"] for t in lister.save_templates([{"title": str(n)} for n in range(50)])}
    assert len(ids) == 50


def test_templates_are_normalised_in_stored_order():
    store = ConfigStore({"listing": {"templates": [{"title": "b", "stock": 0}, "junk", {"title": "a"}]}})
    assert [(t["title"], t["stock"]) for t in L.Lister(store).templates()] == [("b", 1), ("", 1), ("a", 1)]
    assert L.Lister(ConfigStore()).templates() == []


def test_failed_save_is_logged_and_still_answers():
    store = ConfigStore()
    store.fail_calls = True
    log = CoreLog(LOG_FILE)
    saved = L.Lister(store).save_templates([{"title": "t"}])
    assert [t["title"] for t in saved] == ["t"] and saved[0]["id"]
    assert log.wait("WARNING", lambda t: t.startswith("保存模板失败: ") and "config store unavailable" in t)


# ------------------------------------------------------------ validation --

def valid(**over):
    out = {"title": "标题", "price": 10, "images": ["a.jpg"]}
    out.update(over)
    return out


VALIDATE = [
    (None, "标题不能为空"),
    (valid(title="  "), "标题不能为空"),
    (valid(title="字" * 30), None),
    (valid(title="字" * 31), "标题超长（当前 31 字，闲鱼限制 30 字）"),
    (valid(title=" " + "😀" * 30 + " "), None),  # code points, trimmed
    (valid(desc="", price=0.01), None),
    (valid(desc="d" * 5000), None),
    (valid(desc="描" * 5001), "描述超长（当前 5001 字，限制 5000 字）"),
    (valid(price=0), "价格必须大于 0"),
    (valid(price=""), "价格必须大于 0"),
    (valid(price="12元"), "价格必须大于 0"),
    (valid(price=-3), "价格必须大于 0"),
    (valid(price=float("nan")), "价格必须大于 0"),
    (valid(price="inf"), "价格必须大于 0"),
    (valid(price=99999999), None),
    (valid(price=99999999.01), "价格超上限（99999999）"),
    (valid(orig_price=10), None),
    (valid(orig_price=9.99), "原价不能低于现价"),
    (valid(orig_price=-1), "原价不能低于现价"),
    (valid(orig_price=99999999), None),
    (valid(orig_price=99999999.5), "原价超上限（99999999）"),
    (valid(orig_price="inf"), "原价超上限（99999999）"),
    (valid(orig_price="1e999"), "原价超上限（99999999）"),
    (valid(orig_price=1e300), "原价超上限（99999999）"),
    (valid(orig_price=float("nan")), "原价超上限（99999999）"),
    (valid(postage=-0.01), "运费超出范围（0~99999999）"),
    (valid(postage=float("nan")), "运费超出范围（0~99999999）"),
    (valid(postage="-inf"), "运费超出范围（0~99999999）"),
    (valid(postage=100000000), "运费超出范围（0~99999999）"),
    (valid(postage=99999999), None),
    (valid(postage="abc"), None),  # no number: the default 0
    (valid(images=[]), "至少需要一张商品图片"),
    (valid(images=[" ", None]), "至少需要一张商品图片"),
    (valid(images=["a"] * 9), None),
    (valid(images=["a"] * 10), "图片最多 9 张（当前 10 张）"),
    (valid(title="", price=0, images=[]), "标题不能为空"),  # the first failed check
    (valid(price=0, images=[]), "价格必须大于 0"),
    (valid(orig_price=1, postage=-1), "原价不能低于现价"),
    (valid(orig_price="inf", postage=-1), "原价超上限（99999999）"),
    (valid(postage=-1, images=[]), "运费超出范围（0~99999999）"),
    (valid(price=10 ** 400), "价格必须大于 0"),  # beyond a double: no number, read as 0
    (valid(orig_price=10 ** 400), "原价超上限（99999999）"),
    (valid(orig_price=-(10 ** 400)), "原价超上限（99999999）"),
    (valid(postage=10 ** 400), "运费超出范围（0~99999999）"),
    (valid(postage=-(10 ** 400), delivery="包邮"), "运费超出范围（0~99999999）"),
]


@pytest.mark.parametrize("tpl,expected", VALIDATE)
def test_validate_template(tpl, expected):
    before = copy.deepcopy(tpl)
    assert L.Lister(ConfigStore()).validate_template(tpl) == expected
    if tpl is not None and not any(isinstance(v, float) and v != v for v in tpl.values()):
        assert tpl == before


# One reading of an amount the input holds as no usable number, on every road
# that takes a template: what the check refuses, the submission, the preview
# and the rehearsal of a publish or a copy refuse with the same words.
ROAD_AMOUNTS = [
    ("postage", float("nan")), ("postage", float("inf")), ("postage", "1e999"), ("postage", 10 ** 400),
    ("postage", -(10 ** 400)), ("orig_price", float("nan")), ("orig_price", "-inf"), ("orig_price", 10 ** 400),
    ("price", 10 ** 400), ("price", float("nan")), ("postage", 5), ("stock", 2 ** 64),
]


def on_every_road(raw):
    store = ConfigStore({"listing": {"enabled": True, "dry_run": True, "delivery": "一口价", "postage": 8}})
    lister = L.Lister(store)
    lister.stop()  # the task run's spacing returns at once
    answers = {"check": lister.validate_template(raw)}
    submitted = lister.submit_publish(raw, ["a1"])
    answers["submit_publish"] = submitted.get("error")
    preview = lister.preview_payload(raw)
    answers["preview_payload"] = preview.get("error")
    for kind, prefix in (("publish", ""), ("copy", "源商品信息不可用：")):
        task = lister._new_task(kind, [{"account_id": "a1", "template": raw, "src_item_id": "1"}], {})
        lister._run_task(task)
        (result,) = task["results"]
        answers[f"{kind} rehearsal"] = None if result["ok"] else result["error"].removeprefix(prefix)
    return answers, preview


@pytest.mark.parametrize("field, value", ROAD_AMOUNTS, ids=lambda v: repr(v)[:20])
def test_every_road_reads_an_amount_alike(field, value):
    raw = dict(valid(images=["https://img.example.test/a.jpg"]), location={"division_id": "310101"},
               **{field: value})
    answers, preview = on_every_road(raw)
    expected = answers["check"]
    assert answers == dict.fromkeys(answers, expected)
    if field == "postage" and expected is None:
        assert preview["payload"]["itemPostFeeDTO"]["postPriceInCent"] == "500"
    if field == "stock":
        assert expected is None and preview["payload"]["quantity"] == str(2 ** 64)


def test_a_stored_template_beyond_a_double_reads_and_saves():
    huge = {"title": "t", "postage": 10 ** 400, "orig_price": -(10 ** 400), "price": 10 ** 400, "stock": 10 ** 30}
    store = ConfigStore({"listing": {"templates": [huge]}})
    lister = L.Lister(store)
    (read,) = lister.templates()
    assert (read["postage"], read["orig_price"], read["price"], read["stock"]) == (0.0, 0.0, 0.0, 10 ** 30)
    assert lister.status()["templates"] == 1
    (saved,) = lister.save_templates([huge])
    assert saved == dict(read, id=saved["id"]) and store.doc()["listing"]["templates"] == [saved]
