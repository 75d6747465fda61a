"""What app.shipper binds of the delivery content: the constants, the plan,
_materialize against real card files in a temporary base directory, the
seller's delivery service (fakes.delivery_service) and the rule test. The
C++ tests cover each type in depth; these check what the host sees."""
import json

import pytest

from fakes.core_log import use_core_env  # noqa: E402

LOG_FILE, SCALE = use_core_env()

from app import cardpool as cp  # noqa: E402
from app import shipper as sm  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import delivery_service as ds  # noqa: E402
import paths  # noqa: E402

ITEM = "712345678"
KEYS = ["AAAA-1111", "BBBB-2222", "CCCC-3333"]


@pytest.fixture
def base(tmp_path):
    paths.set_base_dir(tmp_path)
    yield tmp_path
    paths.set_base_dir(None)


@pytest.fixture
def svc():
    with ds.DeliveryService() as service:
        yield service


def card_file(base, item=ITEM):
    return base / "data" / "cards" / f"{item}.json"


def stocked(base, keys=KEYS, item=ITEM):
    cp.add(item, "\n".join(keys))
    return card_file(base, item).read_bytes()


def shipper(rules=(), **ship):
    return sm.Shipper(ConfigStore({"ship": {"rules": list(rules), **ship}}), lambda *a: None, None)


def plan(deliver_type, content, units=1, item_id=ITEM, item_name=""):
    return {"rule": f"商品规则[{item_id}]", "item_id": item_id, "units": units, "price": 0.0, "cost": 0.0,
            "deliver_type": deliver_type, "content": content, "item_name": item_name, "error": ""}


# ---------------------------------------------------------------- constants --

def test_constants_and_their_python_forms():
    assert sm.DELIVER_TYPES == ("text", "image", "card", "link", "random", "combo", "api")
    labels = sm.DELIVER_TYPE_LABEL
    assert isinstance(labels, dict) and list(labels) == list(sm.DELIVER_TYPES)
    assert labels["combo"] == "组合发货" and labels["api"] == "接口取货"
    assert labels["video"] == "video" and labels.get("video", "video") == "video" and "video" not in labels
    assert sm.DEFAULT_CARD_TEMPLATE == "您的卡密：{卡密}"
    values = (sm.PENDING_SHIP_STATUS, sm.SHIP_MATCH_WINDOW_MINUTES, sm.RESOLVE_ALREADY_SHIPPED,
              sm.PLATFORM_SHIP_RETRY_INTERVAL, sm.PLATFORM_SHIP_RETRY_MAX, sm.PLATFORM_SHIP_DEFERRED)
    assert values == ("待发货", 120, "__already_shipped__", 30, 4, "__deferred__")
    assert [type(v) for v in values] == [str, int, str, int, int, str]


def test_render_vars_takes_the_text_by_position_and_the_rest_by_name():
    assert sm._render_vars("{卡密}/{数量}/{买家}", key="K", units=0) == "K/0/{买家}"
    assert sm._render_vars(text=None) == ""
    with pytest.raises(TypeError):
        sm._render_vars("{卡密}", "K")


@pytest.mark.parametrize("call", [
    lambda s: s.test_rule(),
    lambda s: s.test_rule(ITEM, ITEM),
    lambda s: s.test_rule(item=ITEM),
])
def test_rule_test_takes_exactly_its_item_id(call):
    with pytest.raises(TypeError):
        call(shipper())


# ---------------------------------------------------------------- plan --

def test_build_plan_and_its_failures_as_the_host_raises_them():
    s = shipper([{"item_id": f" {ITEM} ", "deliver_type": " CARD ", "units": "2", "price": "9.9"}])
    got = s._build_plan(json.dumps({"itemId": ITEM}))
    assert list(got) == ["rule", "item_id", "units", "price", "cost", "deliver_type", "content", "item_name", "error"]
    assert (got["rule"], got["units"], got["price"], got["deliver_type"]) == (f"商品规则[{ITEM}]", 2, 9.9, "card")
    assert s._resolve_content("{}", int(ITEM)) == got                  # a given id is taken, even as a number
    assert s._build_plan(json.dumps({"itemId": ITEM}), "")["rule"] == "未知商品"
    assert sm.Shipper.deliver_type_of({"content_type": "IMAGE"}) == "image"
    for rules, error in (([{"item_id": ITEM, "units": "2.5"}], ValueError), (["not a record"], AttributeError),
                         ([{"item_id": ITEM, "price": [1]}], TypeError)):
        with pytest.raises(error):
            shipper(rules)._build_plan("{}", ITEM)
    with pytest.raises(AttributeError):
        sm.Shipper.deliver_type_of("card")


# ---------------------------------------------------------------- content --

MASKED = cp.mask_key(KEYS[0])


@pytest.mark.parametrize("p, dry, segments, taken", [
    (plan("card", "", units=2), False, [("text", "您的卡密：AAAA-1111"), ("text", "您的卡密：BBBB-2222")], 2),
    (plan("card", "", units=2), True, [("text", f"您的卡密：{MASKED}")], 2),
    (plan("text", "{卡密}"), True, [("text", MASKED)], 1),
    (plan("combo", "卡密:\n卡密:{key}!"), True,                       # a combo lists no keys, even dry
     [("text", f"您的卡密：{MASKED}"), ("text", f"{cp.mask_key(KEYS[1])}!")], 0),
    (plan("text", "{key}|{数量}", units=2), False, [("text", "AAAA-1111|2"), ("text", "BBBB-2222|2")], 2),
    (plan("link", "网盘 {商品ID}"), False, [("text", f"网盘 {ITEM}")], 0),
    (plan("image", "a.png"), False, [("image", "a.png")], 0),
    (plan("random", "\n  only line  \n"), False, [("text", "only line")], 0),
    (plan("combo", "图片:a.png\n卡密:\n文字:谢谢\n卡密:第二个 {key}"), False,
     [("image", "a.png"), ("text", "您的卡密：AAAA-1111"), ("text", "谢谢"), ("text", "第二个 BBBB-2222")], 2),
])
def test_materialize_real_and_dry_against_the_card_file(base, p, dry, segments, taken):
    before = stocked(base)
    got = shipper()._materialize(p, "buyer-9", "order-1", dry)
    assert got["ok"] is True and [(g["type"], g["content"]) for g in got["segments"]] == segments
    record = json.loads(card_file(base).read_text())
    if dry:
        assert card_file(base).read_bytes() == before and got["left"] is None
        assert got["keys"] == [cp.mask_key(k) for k in KEYS[:taken]]                # looked at, not taken
    else:
        assert got["keys"] == KEYS[:taken]
        assert [u["key"] for u in record["used"]] == KEYS[:taken]
        if taken:
            assert got["left"] == len(KEYS) - taken
            assert {u["buyer"] for u in record["used"]} == {"buyer-9"}
            assert {u["order"] for u in record["used"]} == {"order-1"}
        assert got["preview"] == (" ｜ ".join(c for t, c in segments if t == "text") or "[图片] a.png")


def test_a_shortage_takes_nothing_and_the_failure_names_no_key(base):
    before = stocked(base, KEYS[:1])
    for p in (plan("card", "", units=2), plan("combo", "卡密:\n卡密:")):
        got = shipper()._materialize(plan=p, user_id="b", order_id="o", dry=False)
        assert (got["ok"], got["segments"], got["keys"], got["left"]) == (False, [], [], 1)
        assert KEYS[0] not in json.dumps(got, ensure_ascii=False)
    assert card_file(base).read_bytes() == before


# ---------------------------------------------------------------- api --

def test_api_posts_the_four_fields_alone(base, svc):
    svc.answer(ds.json_reply({"content": "", "card": " KEY-{数量} "}))
    got = shipper()._materialize(plan("api", svc.url("/get"), units=3), "buyer-9", "order-1")
    assert got["ok"] is True and got["segments"] == [{"type": "text", "content": "KEY-3"}]
    rec, = svc.requests()
    assert (rec.method, rec.path) == ("POST", "/get")
    body = json.loads(rec.body, object_pairs_hook=list)
    assert body == [("item_id", ITEM), ("buyer_id", "buyer-9"), ("order_id", "order-1"), ("units", 3)]
    assert rec.header("Cookie") is None and rec.header("Authorization") is None


def test_api_failures_keep_the_address_out_and_send_once(base, svc):
    cases = [
        (ds.text("token=secret inside", status=500), "接口取货失败：HTTP 500"),
        # the seller's service redirects to its login page: that page is no goods
        (ds.Reply(status=302, body="<html>请先登录</html>".encode(), content_type="text/html; charset=utf-8",
                  headers=[("Location", "/login")]), "接口取货失败：HTTP 302"),
        (ds.text("slow", delay=15 / SCALE + 1.0), "接口取货失败：请求超时"),
        (ds.dropped(), None),
    ]
    for reply, error in cases:
        svc.reset()
        svc.answer(reply)
        got = shipper()._materialize(plan("api", svc.url("/get?token=secret")), "b", "o", False)
        assert got["ok"] is False and got["segments"] == [], got
        if error:
            assert got["error"] == error
        assert got["error"].startswith("接口取货失败：") and "secret" not in got["error"], got
        assert len(svc.requests()) == 1


# ---------------------------------------------------------------- rule test --

def test_rule_test_record_and_an_untouched_stock(base, svc):
    before = stocked(base)
    s = shipper([{"item_id": ITEM, "deliver_type": "card", "content": "卡：{key} 给 {买家}", "price": 5}])
    results = [s.test_rule(ITEM) for _ in range(3)] + [s.test_rule(int(ITEM))]
    assert card_file(base).read_bytes() == before
    got = results[0]
    assert list(got) == ["matched", "rule", "content", "price", "cost", "content_type", "image", "deliver_type",
                         "deliver_label", "need_stock", "stock", "error"]
    assert got["matched"] is True and got["content"] == f"卡：{MASKED} 给 {{买家}}"
    assert (got["price"], got["deliver_label"], got["need_stock"], got["stock"]["left"]) == (5.0, "卡密库存", True, 3)
    assert all(r == got for r in results)
    assert (s._handled, s._last_ship, s._shipped_orders) == ({}, {}, {})
    # a combo whose card lines need more keys than the stock holds: the real draw would fail
    short = shipper([{"item_id": ITEM, "deliver_type": "combo", "content": "卡密:\n卡密:\n卡密:\n卡密:"}]).test_rule(ITEM)
    assert (short["matched"], short["error"], short["need_stock"]) == (False, "卡密库存不足（剩 3 条，本次需 4 条）", True)

    # an "api" rule's test buys nothing: the seller's service is not called, and the preview says so
    svc.answer(ds.json_reply({"url": "https://pan.example/x"}))
    api = shipper([{"item_id": ITEM, "deliver_type": "api", "content": svc.url("/t")}]).test_rule(ITEM)
    assert (api["matched"], api["deliver_type"]) == (True, "api") and "不调用发货接口" in api["content"]
    assert svc.requests() == []
