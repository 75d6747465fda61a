"""The listing engine's task table, executors, post-publish hook and recent
published items, driven one call at a time (no worker): tasks come from
`_new_task`, targets go through the executors against the fake gateway with
real clients from a provider, the throttle lowered through `_publish_gap`."""
import threading

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from app import ship_book as sb  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from event_store import EventStore  # noqa: E402
from fakes import market as fm  # noqa: E402
from fakes import upload as fu  # noqa: E402
import notifier  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
NOT_RESENT = "请求可能已送达闲鱼，为免重复提交未重发，请到闲鱼确认结果后再处理: "
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "人民广场",
       "gps": "121.4737,31.2304"}


def template(**over):
    t = {"name": "模板一", "title": "点卡 100", "desc": "说明", "price": 12.5, "stock": 1, "delivery": "包邮",
         "images": ["https://img.example.test/a.jpg"], "cat_id": "50023914", "cat_name": "点卡",
         "channel_cat_id": "201461105", "tb_cat_id": "t9", "location": dict(LOC)}
    t.update(over)
    return t


class Engine:
    """A Lister over a fake store, with a provider that counts its calls."""

    def __init__(self, listing=None, doc=None, events=None):
        section = {"enabled": True, "dry_run": False}
        section.update(listing or {})
        full = {"listing": section}
        full.update(doc or {})
        self.store = ConfigStore(full)
        self.events = events
        self.lister = L.Lister(self.store, store=events)
        self.lister._publish_gap = 0
        self.asked = []
        self.clients = {}

    def provide(self, *accounts, names=None):
        names = names or {}
        for a in accounts:
            self.clients[a] = ma.MarketApis(COOKIE)

        def provider(account_id):
            self.asked.append(account_id)
            return self.clients.get(account_id), names.get(account_id, "")
        self.lister.attach_client_provider(provider)
        return self

    def run(self, kind, *targets):
        """One task; every target through its executor; the live task."""
        task = self.lister._new_task(kind, list(targets), {})
        do = {"publish": self.lister._do_publish, "offshelf": self.lister._do_offshelf,
              "edit_price": self.lister._do_edit_price, "copy": self.lister._do_copy}[kind]
        for t in task["_items"]:
            do(task, t)
        return task


@pytest.fixture
def logs():
    return CoreLog(LOG_FILE)


@pytest.fixture(autouse=True)
def quiet_notifier():
    notifier.calls.clear()
    notifier.fail_calls = False
    yield
    notifier.fail_calls = False


def outcome(task):
    return [(r["ok"], r["error"], r["item_id"]) for r in task["results"]]


# ---------------------------------------------------------------- the table --

def test_ids_fields_and_identity():
    e = Engine()
    targets = [{"account_id": "a"}]
    meta = {"template_name": "x"}
    t1 = e.lister._new_task("publish", targets, meta)
    t2 = e.lister._new_task("offshelf", [], None)
    assert list(t1) == ["id", "kind", "status", "created_at", "started_at", "finished_at", "total", "done", "ok",
                        "fail", "dry_run", "dry_run_snapshot", "meta", "results", "_items"]
    assert t1["id"].startswith("publish-") and t1["id"].endswith("-1") and t2["id"].endswith("-2")
    assert (t1["status"], t1["started_at"], t1["total"], t1["dry_run"]) == ("pending", 0, 1, False)
    assert t1["_items"] is targets and t1["meta"] is meta and t2["meta"] == {}
    assert e.lister.get_task(t1["id"]) is t1 and e.lister.get_task("nope") is None
    assert e.lister._queue == [t1["id"], t2["id"]]
    e.lister._record(t1, targets[0], True, "x" * 1000, "")
    # the same dict, refreshed; the result holds the caller's own target
    assert e.lister.get_task(t1["id"]) is t1
    assert (t1["done"], t1["ok"], len(t1["results"][0]["error"])) == (1, 1, 300)
    assert t1["results"][0]["target"] is targets[0]


def test_pruning_keeps_the_newest_hundred_and_the_unfinished():
    e = Engine()
    first = e.lister._new_task("offshelf", [], {})
    tasks = [e.lister._new_task("offshelf", [], {}) for _ in range(99)]
    for t in [first] + tasks:
        assert e.lister.cancel_task(t["id"]) == {"ok": True, "cancelled": "pending"}
    e.lister._new_task("offshelf", [], {})
    assert len(e.lister._tasks) == 100 and e.lister.get_task(first["id"]) is None
    assert e.lister.cancel_task(first["id"]) == {"error": "任务不存在"}
    assert first["status"] == "cancelled"  # a pruned task lives on for its holders
    # an oldest task still pending keeps its place: 101
    e2 = Engine()
    pending = e2.lister._new_task("offshelf", [], {})
    for _ in range(99):
        e2.lister.cancel_task(e2.lister._new_task("offshelf", [], {})["id"])
    e2.lister._new_task("offshelf", [], {})
    assert len(e2.lister._tasks) == 101 and e2.lister.get_task(pending["id"]) is pending


def test_six_hundred_targets_keep_the_newest_five_hundred_results():
    e = Engine()
    targets = [{"item_id": str(n)} for n in range(600)]
    task = e.lister._new_task("offshelf", targets, {})
    for t in targets:
        e.lister._record(task, t, False, "错" * 1000)
    assert (task["done"], task["fail"], len(task["results"])) == (600, 600, 500)
    assert task["results"][0]["target"] is targets[100] and task["results"][-1]["target"] is targets[599]
    assert task["results"][0]["error"] == "错" * 300


def test_list_tasks_order_and_copies():
    e = Engine()
    assert e.lister.list_tasks() == [] and e.lister.list_tasks(0) == []
    tasks = [e.lister._new_task("offshelf", [{"item_id": "1"}], {}) for _ in range(8)]
    e.lister.cancel_task(tasks[7]["id"])
    listed = e.lister.list_tasks(5)
    assert [t["id"] for t in listed] == [t["id"] for t in reversed(tasks[3:])]
    assert all("results" not in t and "_items" not in t for t in listed)
    assert listed[0]["status"] == "cancelled" and listed[0] is not tasks[7]
    assert listed[1]["meta"] is tasks[6]["meta"]  # shallow: the live record's meta


def test_list_tasks_and_the_lock_take_arguments_as_the_host_does():
    e = Engine()
    tasks = [e.lister._new_task("offshelf", [{"item_id": "1"}], {}) for _ in range(3)]
    for limit in (float("nan"), float("inf"), "2", 2.0):
        with pytest.raises(TypeError):
            e.lister.list_tasks(limit)
    assert [t["id"] for t in e.lister.list_tasks(None)] == [t["id"] for t in reversed(tasks)]
    assert len(e.lister.list_tasks(10 ** 30)) == 3 and len(e.lister.list_tasks(True)) == 1
    with pytest.raises(RuntimeError):
        e.lister._lock.release()
    with e.lister._lock:
        assert e.lister._lock.acquire(False) is True
        e.lister._lock.release()
        held_elsewhere = []
        t = threading.Thread(target=lambda: held_elsewhere.append(e.lister._lock.acquire(False)))
        t.start()
        t.join(10)
        assert held_elsewhere == [False]
        other = []

        def release_from_another_thread():
            try:
                e.lister._lock.release()
            except RuntimeError as err:
                other.append(str(err))
        t = threading.Thread(target=release_from_another_thread)
        t.start()
        t.join(10)
        assert other == ["cannot release un-acquired lock"]
    with pytest.raises(RuntimeError):
        e.lister._lock.release()
    assert len(e.lister.list_tasks()) == 3   # the lock is free again


def test_cancel_cases():
    e = Engine(listing={"dry_run": True})
    t = e.lister._new_task("offshelf", [{"item_id": "1"}], {})
    assert e.lister.cancel_task(t["id"]) == {"ok": True, "cancelled": "pending"}
    assert t["status"] == "cancelled" and t["finished_at"] > 0 and e.lister._queue == []
    assert e.lister.cancel_task(t["id"]) == {"error": "任务已结束，无法取消"}
    assert e.lister.cancel_task("publish-1-99") == {"error": "任务不存在"}
    # a task the worker has taken but not yet started: stays cancelled, never runs
    t2 = e.lister._new_task("offshelf", [{"item_id": "1"}], {})
    e.lister.cancel_task(t2["id"])
    e.lister._run_task(t2)
    assert (t2["status"], t2["started_at"], t2["results"]) == ("cancelled", 0, [])


# ---------------------------------------------------------------- take-down and re-price --

OFFSHELF = [
    ({"account_id": "a", "item_id": None}, (False, "缺少商品 ID", ""), 0),
    ({"account_id": "a", "item_id": 0}, (False, "缺少商品 ID", ""), 0),
    ({"account_id": "a"}, (False, "缺少商品 ID", ""), 0),
    ({"account_id": "ghost", "item_id": "8812"}, (False, "账号凭证不可用", ""), 0),
    ({"account_id": "a", "item_id": "8812"}, (True, "", "8812"), 1),
]


@pytest.mark.parametrize("target, expected, sends", OFFSHELF)
def test_offshelf_records(market, target, expected, sends):
    e = Engine().provide("a")
    task = e.run("offshelf", target)
    assert outcome(task) == [expected]
    assert len(market.gateway_requests(ma.DELETE_API)) == sends
    assert task["results"][0]["target"] is task["_items"][0]


def test_offshelf_refused_and_cut(market):
    e = Engine().provide("a")
    market.script(ma.DELETE_API, fm.ret("FAIL_BIZ_GONE::" + "没" * 250))
    task = e.run("offshelf", {"account_id": "a", "item_id": "8812"})
    ok, error, _ = outcome(task)[0]
    assert not ok and len(error) == 200 and "没" in error


PRICES = [
    ("abc", "价格无效"), ("", "价格无效"), (None, "价格无效"), ("nan", "价格无效"), ("inf", "价格无效"),
    ("1e999", "价格无效"), (float("nan"), "价格无效"), (True, "价格无效"), ("0", "价格必须大于 0"),
    (0, "价格必须大于 0"), ("-5", "价格必须大于 0"), (1e9, "价格超上限（99999999）"),
]


@pytest.mark.parametrize("price, error", PRICES, ids=repr)
def test_edit_price_refuses_before_any_conversion(market, price, error):
    e = Engine().provide("a")
    task = e.run("edit_price", {"account_id": "a", "item_id": "123", "price": price})
    assert outcome(task) == [(False, error, "")]
    assert market.gateway_requests() == [] and e.asked == []


def test_edit_price_sends_the_float(market, logs):
    e = Engine().provide("a")
    task = e.run("edit_price", {"account_id": "a", "item_id": "123", "price": "12"})
    assert outcome(task) == [(True, "", "123")]
    (req,) = market.gateway_requests(ma.EDIT_API)
    assert fm.data_of(req)["price"] == "12.0"
    assert "改价成功 -> 商品 123 = 12.0" in logs.at("INFO")


def test_dry_run_take_down_and_re_price_send_nothing(market, logs):
    e = Engine(listing={"dry_run": True}).provide()
    task = e.run("offshelf", {"account_id": "ghost", "account_name": "店", "item_id": "9"})
    task2 = e.run("edit_price", {"account_id": "ghost", "item_id": "9", "price": 12})
    assert outcome(task) == outcome(task2) == [(True, "演练模式未提交", "")]
    assert market.gateway_requests() == [] and e.asked == ["ghost", "ghost"]
    assert "[演练] 将下架账号「店」商品 9" in logs.at("INFO")
    assert "[演练] 将改价账号「ghost」商品 9 -> 12.0" in logs.at("INFO")


# ---------------------------------------------------------------- publish and copy --

def test_publish_records_and_registers(market, logs):
    e = Engine().provide("a", names={"a": "店A"})
    market.script(ma.PUBLISH_API, fm.success({"itemId": 7001}), fm.ret("FAIL_BIZ_NEW_RULE::类目不符"),
                  fm.success({"other": 1}), fm.success({}))
    task = e.run("publish", *({"account_id": "a", "template": template()} for _ in range(4)))
    assert outcome(task) == [
        (True, "已提交（类目 点卡）", "7001"),
        (False, "闲鱼拒绝了这次请求：类目不符［FAIL_BIZ_NEW_RULE］", ""),
        (True, "已提交（类目 点卡）", ""),
        (False, "发布接口返回空数据", ""),
    ]
    infos = logs.at("INFO")
    assert "发布成功 -> 账号「店A」商品 7001 类目=点卡" in infos
    assert "发布成功 -> 账号「店A」商品 (未返回ID) 类目=点卡" in infos
    assert "发布失败 -> 账号「店A」: 闲鱼拒绝了这次请求：类目不符［FAIL_BIZ_NEW_RULE］" in logs.at("WARNING")
    (entry,) = e.lister.my_items()
    assert (entry["item_id"], entry["price"], entry["source"], entry["account_id"]) == ("7001", 12.5, "publish", "a")
    assert [c for c in notifier.calls if c[0] == "item_need_rule"] == [("item_need_rule", ("a", "7001", "点卡 100"), {})]


@pytest.mark.parametrize("target, expected", [
    ({"account_id": "a", "template": template(title="   ")}, (False, "标题不能为空", "")),
    ({"account_id": "ghost", "template": template()}, (False, "账号凭证不可用", "")),
])
def test_publish_refusals(market, target, expected):
    e = Engine().provide("a")
    task = e.run("publish", target)
    assert outcome(task) == [expected] and market.gateway_requests() == []
    assert e.asked == ([] if expected[1] == "标题不能为空" else ["ghost"])


ROAD_FAILURES = [
    ("no picture", dict(images=["/no/such/dir/p.png", "/no/such/dir/q.png", "/no/such/dir/r.png"]), {},
     "图片全部上传失败：图片不存在: /no/such/dir/p.png; 图片不存在: /no/such/dir/q.png"),
    ("no category", dict(cat_id="", channel_cat_id=""), {"RECOMMEND_API": fm.ret("FAIL_BIZ_CAT::识别不了")},
     "类目识别失败：闲鱼拒绝了这次请求：识别不了［FAIL_BIZ_CAT］"),
    ("no address", dict(location={}), {"LOCATION_API": fm.ret("FAIL_BIZ_POI::没有地址")},
     "获取默认地址失败：闲鱼拒绝了这次请求：没有地址［FAIL_BIZ_POI］"),
]


@pytest.mark.parametrize("road", ["publish", "copy"])
@pytest.mark.parametrize("name, over, scripts, error", ROAD_FAILURES, ids=[f[0] for f in ROAD_FAILURES])
def test_publish_road_failures(market, base_dir, road, name, over, scripts, error):
    e = Engine().provide("a")
    for api, reply in scripts.items():
        market.script(getattr(ma, api), reply)
    task = e.run(road, {"account_id": "a", "template": template(**over)})
    assert outcome(task) == [(False, error, "")]
    assert market.gateway_requests(ma.PUBLISH_API) == []


def test_some_pictures_failing_publish_with_the_others(market, base_dir, logs):
    e = Engine().provide("a")
    market.script(ma.PUBLISH_API, fm.success({"itemId": "7100"}))
    task = e.run("publish", {"account_id": "a", "template": template(
        images=["https://img.example.test/a.jpg", "/no/such/x.png"])})
    assert outcome(task) == [(True, "已提交（类目 点卡）", "7100")]
    assert "账号「a」部分图片失败: ['图片不存在: /no/such/x.png']" in logs.at("WARNING")
    (req,) = market.gateway_requests(ma.PUBLISH_API)
    assert len(fm.data_of(req)["imageInfoDOList"]) == 1


def test_publish_dry_run_sends_nothing(market, logs):
    e = Engine(listing={"dry_run": True}).provide()
    task = e.run("publish", {"account_id": "ghost", "template": template(delivery="", cat_id="", location={})})
    assert outcome(task) == [(True, "演练模式未提交", "")] and market.gateway_requests() == []
    (line,) = [t for t in logs.at("INFO") if t.startswith("[演练] 账号「ghost」发布参数体检：")]
    assert "标题='点卡 100' 价格=12.5 图片=1张 发货=默认 报文键=['bizcode', " in line


def test_publish_dry_run_with_uploads_uploads_only(market, tmp_path):
    service = fu.UploadService()
    market.upload.route(fu.UPLOAD_PATH, service)
    pic = tmp_path / "p.png"
    pic.write_bytes(fu.tiny_png(4, 3))
    e = Engine(listing={"dry_run": True, "upload_images_in_dry_run": True}).provide("a")
    task = e.run("publish", {"account_id": "a", "template": template(images=[str(pic)])})
    assert outcome(task) == [(True, "演练模式未提交", "")]
    assert len(market.upload.requests(fu.UPLOAD_PATH)) == 1 and market.gateway_requests(ma.PUBLISH_API) == []


def test_multi_stock_fallback(market, logs):
    e = Engine().provide("a")
    multi = "FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH::多库存"
    market.script(ma.PUBLISH_API, fm.ret(multi), fm.success({"itemId": "8001"}), fm.success({"itemId": "8002"}),
                  fm.ret(multi), fm.ret("FAIL_BIZ_multi_inventory::小写"))
    task = e.run("publish", {"account_id": "a", "template": template(stock=5)},
                 {"account_id": "a", "template": template(stock=3)},
                 {"account_id": "a", "template": template(stock=1, cat_id="50011111", channel_cat_id="1")},
                 {"account_id": "a", "template": template(stock=4, cat_id="50011112")})
    quantities = [fm.data_of(req)["quantity"] for req in market.gateway_requests(ma.PUBLISH_API)]
    assert quantities == ["5", "1", "1", "1", "4"]
    res = outcome(task)
    assert res[0] == (True, "已提交（类目 点卡）；库存 5→1（平台拒绝多库存，已自动按 1 重发）", "8001")
    assert res[1] == (True, "已提交（类目 点卡）", "8002")   # the remembered category starts at one
    assert not res[2][0] and "MULTI_INVENTORY" in res[2][1]  # stock 1: no retry
    assert not res[3][0] and "multi_inventory" in res[3][1]  # lower case: not the refusal
    assert e.lister._multi_stock_bad == {"50023914"}
    assert len([w for w in logs.at("WARNING") if "被平台以「不能发布多库存」拒绝" in w]) == 1


def test_a_publish_that_may_have_arrived_is_never_sent_again(market):
    e = Engine().provide("a")
    market.script(ma.PUBLISH_API, fm.dropped("partial"), fm.success({"itemId": "9002"}))
    task = e.run("publish", {"account_id": "a", "template": template(stock=5, title="第一")},
                 {"account_id": "a", "template": template(title="第二")})
    first, second = outcome(task)
    assert not first[0] and first[1].startswith(NOT_RESENT)
    assert second == (True, "已提交（类目 点卡）", "9002")
    titles = [fm.data_of(req)["itemTextDTO"]["title"] for req in market.gateway_requests(ma.PUBLISH_API)]
    assert titles == ["第一", "第二"]


def test_copy_records(market, logs):
    e = Engine(listing={"upload_images_in_dry_run": True}).provide("a", names={"a": "店A"})
    market.script(ma.PUBLISH_API, fm.success({"data": {"itemId": "5005"}}))
    task = e.run("copy", {"account_id": "a", "src_item_id": "1", "template": template(title=" ")},
                 {"account_id": "ghost", "src_item_id": "1", "template": template()},
                 {"account_id": "a", "src_item_id": "1", "template": template()})
    assert outcome(task) == [(False, "源商品信息不可用：标题不能为空", ""), (False, "账号凭证不可用", ""),
                             (True, "已提交", "5005")]
    assert "复制发布成功 -> 账号「店A」商品 5005" in logs.at("INFO")
    assert [i["item_id"] for i in e.lister.my_items()] == ["5005"]
    dry = Engine(listing={"dry_run": True, "upload_images_in_dry_run": True}).provide()
    market.reset()
    task = dry.run("copy", {"account_id": "b", "template": template(images=["/no/such.png"])})
    assert outcome(task) == [(True, "演练模式未提交", "")] and market.gateway_requests() == []
    assert "[演练] 将把源商品  复制发布到账号「b」" in logs.at("INFO")


@pytest.mark.parametrize("res, expected", [
    ({"data": {"itemId": 123}}, "123"), ({"id": "", "data": {"item_id": "77"}}, "77"),
    ({"id": 5, "data": {"itemId": 9}}, "5"), ([1], ""), (None, ""), ({}, ""), ({"itemId": 0, "id": "3"}, "3"),
])
def test_extract_item_id(res, expected):
    assert L.Lister._extract_item_id(res) == expected


def test_multi_stock_predicate():
    assert L.Lister._is_multi_stock_reject({"error": "x MULTI_INVENTORY y"})
    assert not L.Lister._is_multi_stock_reject({"error": "multi_inventory"})
    assert not L.Lister._is_multi_stock_reject(["MULTI_INVENTORY"]) and not L.Lister._is_multi_stock_reject({})


# ---------------------------------------------------------------- the hook --

def hook_engine(items=(), ship=None):
    doc = {"ship": ship} if ship is not None else {}
    e = Engine(listing={"my_items": list(items)}, doc=doc)
    return e


def updates(store):
    return [c for c in store.calls if c[0] == "update"]


def test_hook_registers_once_and_cleans_the_list(logs):
    stored = [{"item_id": "", "title": "无号"}, {"item_id": "111111", "title": "一"},
              {"item_id": "111111", "title": "重复"}]
    e = hook_engine(stored)
    target = {"account_id": "acc", "account_name": "", "template": {"title": "", "price": 0}}
    e.lister._after_publish(" 222222 ", target)
    assert [(i["item_id"], i["title"]) for i in e.lister.my_items()] == [("111111", "一"), ("222222", "")]
    new = e.lister.my_items()[-1]
    assert (new["price"], new["account_id"], new["status"], new["online"]) == (0.0, "acc", "ON_SALE", True)
    assert "[新商品登记] 商品 222222 已加入本地清单（来源：发布）" in logs.at("INFO")
    warn = [w for w in logs.at("WARNING") if w.startswith("[发货规则缺失] 新商品 222222（无标题）")]
    assert len(warn) == 1
    assert notifier.calls[-1] == ("item_need_rule", ("acc", "222222", ""), {})
    before = len(updates(e.store))
    e.lister._after_publish("111111", {"template": {"title": "t"}})  # present: no write, still reminded
    assert len(updates(e.store)) == before and notifier.calls[-1] == ("item_need_rule", ("本地", "111111", "t"), {})
    calls = len(notifier.calls)
    e.lister._after_publish("   ", target)
    assert len(notifier.calls) == calls


@pytest.mark.parametrize("ship, line, reminded", [
    ({"rules": [{"item_id": "333333", "enabled": True}]}, "已有启用的发货规则，可自动发货", False),
    ({"rules": [{"item_id": "333333", "enabled": False}]}, None, True),
    ({"item_modes": {"333333": {"mode": "manual"}}}, "你选择的是「我自己发货」，不再提醒配规则", False),
    ({"item_modes": {"333333": {"mode": "auto"}}}, None, True),
])
def test_hook_rule_check(logs, ship, line, reminded):
    e = hook_engine(ship=ship)
    e.lister._after_publish("333333", {"account_name": "店", "template": {"title": "卡"}})
    if line:
        assert f"[新商品登记] 商品 333333 {line}" in logs.at("INFO")
    assert bool([c for c in notifier.calls if c[0] == "item_need_rule"]) == reminded


def test_hook_with_a_raising_notifier_keeps_the_entry(logs):
    e = hook_engine()
    notifier.fail_calls = {"item_need_rule"}
    e.lister._after_publish("444444", {"template": {"title": "卡"}})
    assert [i["item_id"] for i in e.lister.my_items()] == ["444444"]
    assert any(w.startswith("[新商品登记] 提醒通知发送失败: ") for w in logs.at("WARNING"))


def test_hook_writes_never_lose_a_concurrent_edit():
    e = hook_engine()
    ids = [str(500000 + n) for n in range(40)]

    def publish(chunk):
        for i in chunk:
            e.lister._after_publish(i, {"template": {"title": "t"}})

    def add(chunk):
        for i in chunk:
            e.lister.add_my_items(i + "00", "", "")
    threads = [threading.Thread(target=publish, args=(ids[:20],)), threading.Thread(target=publish, args=(ids[20:],)),
               threading.Thread(target=add, args=(ids[:20],))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    stored = {i["item_id"] for i in e.lister.my_items()}
    assert set(ids) <= stored and {i + "00" for i in ids[:20]} <= stored


def test_the_recorder_calls_the_hook_for_publish_and_copy_only(logs):
    e = hook_engine()
    for kind in ("publish", "copy", "offshelf", "edit_price"):
        t = e.lister._new_task(kind, [{"template": {"title": kind}}], {})
        e.lister._record(t, t["_items"][0], True, "", "60000" + str(len(kind)))
    assert sorted(i["title"] for i in e.lister.my_items()) == ["copy", "publish"]


def test_a_raising_hook_keeps_the_result(logs):
    e = hook_engine(items=["not a record"])
    t = e.lister._new_task("publish", [{"template": {"title": "x"}}], {})
    e.lister._record(t, t["_items"][0], True, "", "777777")
    assert (t["done"], t["ok"], len(t["results"])) == (1, 1, 1)
    assert any(w.startswith("[新商品登记] 商品 777777 加入本地清单失败: ") for w in logs.at("WARNING"))


# ---------------------------------------------------------------- recent published items --

def seeded(e, kind, results, template_title="T"):
    targets = [{"account_id": f" acc{n} ", "account_name": "名", "template": {"title": f" {template_title} "}}
               for n in range(len(results))]
    t = e.lister._new_task(kind, targets, {})
    for target, (ok, item_id) in zip(targets, results):
        e.lister._record(t, target, ok, "", item_id)
    return t


def recent_cases():
    def empty(e):
        return []

    def only_edits(e):
        seeded(e, "offshelf", [(True, "100001")])
        seeded(e, "edit_price", [(True, "100002")])
        return []

    def three_accounts(e):
        seeded(e, "publish", [(True, "200001"), (False, ""), (True, "200003")])
        return ["200001", "200003"]

    def newer_wins(e):
        seeded(e, "copy", [(True, "300001")], "旧")
        seeded(e, "publish", [(True, "300001"), (True, " ")], "新")
        return ["300001"]

    def dry_run_results(e):
        seeded(e, "publish", [(True, ""), (True, "")])
        return []

    def running_task(e):
        t = e.lister._new_task("publish", [{"account_id": "acc1", "template": {"title": "T"}}] * 2, {})
        e.lister._record(t, t["_items"][0], True, "", "250001")
        return ["250001"]

    def twenty_newer_take_downs(e):
        for _ in range(5):
            seeded(e, "publish", [(True, "400001")])
        for _ in range(20):
            seeded(e, "offshelf", [(True, "400002")])
        return []

    return [empty, only_edits, three_accounts, newer_wins, dry_run_results, running_task, twenty_newer_take_downs]


@pytest.mark.parametrize("case", recent_cases(), ids=lambda c: c.__name__)
def test_recent_published_items(case):
    e = hook_engine()
    notifier.fail_calls = False
    expected = case(e)
    rows = e.lister.recent_published_items()
    assert [r["item_id"] for r in rows] == expected
    for r in rows:
        assert list(r) == ["item_id", "title", "account_id", "account_name", "ts"]
        assert r["account_id"].startswith("acc") and r["ts"] > 0 and r["title"] in ("T", "新")
    if expected:
        assert len(e.lister.recent_published_items(1)) == 1


def test_the_ledger_reads_the_engine_in_cpp():
    e = hook_engine()
    seeded(e, "publish", [(True, "5550001")], "新品")
    ids = sb.pending_ids(e.store, e.lister)
    assert "5550001" in ids
