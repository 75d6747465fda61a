"""The listing engine's task submissions: account normalisation, the
refusals, max_per_task, the re-price skips, the from-list lookups and the
identity of the caller's objects in the task. Nothing here reaches the
marketplace: submissions only queue."""
import pytest

from fakes.core_log import use_core_env

use_core_env()

from app import lister as L  # noqa: E402
from config_store import ConfigStore  # noqa: E402

SWITCH_OFF = "商品上架未启用，请先到「商品上架」页打开总开关"
NOT_LISTED = "选中的商品不在本地清单里，请先添加"


def template(**over):
    t = {"name": "模板", "title": "点卡", "price": 9.9, "stock": 1, "images": ["https://img.example.test/a.jpg"]}
    t.update(over)
    return t


def engine(**listing):
    section = {"enabled": True, "dry_run": True}
    section.update(listing)
    return L.Lister(ConfigStore({"listing": section}))


LISTED = [{"item_id": "111111", "title": "一", "account_id": "A", "account_name": "店A"},
          {"item_id": "222222", "title": "二"},
          {"item_id": "111111", "title": "后一", "account_id": "B", "account_name": "店B"}]


def test_norm_accounts():
    accounts = ["a1", "  a2 ", "", {"id": "a3", "name": "小店"}, {"account_name": "无号"}, "a1", 0,
                {"account_id": 7, "id": "x", "account_name": "", "name": "名"}]
    assert L.Lister._norm_accounts(accounts) == [
        {"account_id": "a1", "account_name": ""}, {"account_id": "a2", "account_name": ""},
        {"account_id": "a3", "account_name": "小店"}, {"account_id": "a1", "account_name": ""},
        {"account_id": "7", "account_name": "名"}]
    assert L.Lister._norm_accounts(None) == [] and L.Lister._norm_accounts([]) == []


REFUSALS = [
    ("switch off: publish", {"enabled": False}, lambda l: l.submit_publish(template(), ["a"]), SWITCH_OFF),
    ("switch off: offshelf", {"enabled": False}, lambda l: l.submit_offshelf([{"item_id": "1"}]), SWITCH_OFF),
    ("switch off: edit", {"enabled": False}, lambda l: l.submit_edit_price([{"item_id": "1", "price": 2}]),
     SWITCH_OFF),
    ("switch off: copy", {"enabled": False}, lambda l: l.submit_copy("1", template(), ["a"]), SWITCH_OFF),
    ("switch off: from list, nothing", {"enabled": False}, lambda l: l.submit_offshelf_from_list([" ", ""]),
     "没有选中的商品"),
    ("switch off: from list, unlisted", {"enabled": False}, lambda l: l.submit_offshelf_from_list(["9"]),
     NOT_LISTED),
    ("switch off: from list, listed", {"enabled": False}, lambda l: l.submit_offshelf_from_list(["222222"]),
     SWITCH_OFF),
    ("bad template before accounts", {}, lambda l: l.submit_publish(template(price=0), []), "价格必须大于 0"),
    ("blank title override", {}, lambda l: l.submit_publish(template(), ["a"], "   "), "标题不能为空"),
    ("no accounts", {}, lambda l: l.submit_publish(template(), ["", {"name": "x"}]), "没有可用的目标账号"),
    ("offshelf: nothing usable", {}, lambda l: l.submit_offshelf([{"item_id": " "}, "123", {"item_id": 0}]),
     "没有可下架的商品"),
    ("edit: nothing", {}, lambda l: l.submit_edit_price([1, "x"]), "没有可改价的商品"),
    ("edit: only bad prices", {}, lambda l: l.submit_edit_price([{"item_id": "1", "price": "x"}]),
     "所有条目都缺少有效的新价格（必须大于 0）"),
    ("edit from list: nothing", {}, lambda l: l.submit_edit_price_from_list([]), NOT_LISTED),
    ("edit from list: bad price, others missing", {},
     lambda l: l.submit_edit_price_from_list([{"item_id": "222222", "price": 0}, {"item_id": "9", "price": 1}]),
     "所有条目都缺少有效的新价格（必须大于 0）"),
    ("copy: no source", {}, lambda l: l.submit_copy(0, template(), ["a"]), "缺少源商品 ID"),
    ("copy: no title", {}, lambda l: l.submit_copy("1", {"price": 1}, []), "源商品信息不完整（缺少标题）"),
    ("copy: no accounts", {}, lambda l: l.submit_copy("1", template(), []), "没有可用的目标账号"),
]


@pytest.mark.parametrize("name, listing, call, error", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(name, listing, call, error):
    l = engine(my_items=LISTED, **listing)
    assert call(l) == {"error": error}
    assert l.list_tasks() == []


@pytest.mark.parametrize("cap, total", [(None, 50), (0, 50), (3, 3), (-2, 50), ("3", 3), (2.7, 2)])
def test_max_per_task(cap, total):
    l = engine(**({} if cap is None else {"max_per_task": cap}))
    out = l.submit_publish(template(), [f"a{n}" for n in range(60)])
    assert (out["ok"], out["total"], out["dry_run"]) == (True, total, True)
    copy = l.submit_copy("1", template(), [f"a{n}" for n in range(60)])
    assert copy["total"] == 60  # copies take every account


def test_max_per_task_that_is_no_whole_number_raises():
    with pytest.raises(ValueError):
        engine(max_per_task="x").submit_publish(template(), ["a"])


def test_publish_targets_share_the_normalised_template():
    l = engine()
    out = l.submit_publish(template(title="旧", extra=1), ["a", {"id": "b", "name": "店"}], " 新标题 ")
    task = l.get_task(out["task_id"])
    first, second = task["_items"]
    assert first["template"] is second["template"] and first["template"]["title"] == "新标题"
    assert "extra" not in first["template"] and second["account_name"] == "店"
    assert task["meta"] == {"template_name": "模板"} and task["kind"] == "publish"


def test_offshelf_keeps_the_callers_records():
    l = engine()
    keep = {"item_id": 123456, "account_id": "A", "x": [1]}
    out = l.submit_offshelf([keep, {"item_id": "  "}, "plain", keep])
    task = l.get_task(out["task_id"])
    assert out["total"] == 2 and task["_items"][0] is keep and task["_items"][1] is keep
    assert task["meta"] == {}


def test_offshelf_from_list():
    l = engine(my_items=LISTED)
    out = l.submit_offshelf_from_list(["111111", "https://x/item?id=222222", "111111"], "")
    assert (out["total"], out["missing"]) == (2, ["https://x/item?id=222222"])
    items = l.get_task(out["task_id"])["_items"]
    # the later stored entry of an id wins
    assert items[0] == {"account_id": "B", "account_name": "店B", "item_id": "111111", "title": "后一"}
    out = l.submit_offshelf_from_list(["222222"], "acc")
    assert "missing" not in out
    assert l.get_task(out["task_id"])["_items"][0]["account_id"] == "acc"
    assert l.submit_offshelf_from_list(["222222"])["ok"]  # one positional argument, as the shipper calls it


def test_edit_price_skips():
    l = engine()
    items = [{"item_id": "1", "price": "9.9", "k": 1}] + [{"item_id": "2", "price": p} for p in (
        0, -5, None, "abc", "nan", "inf", "1e999", True, 1e9, 10 ** 400, -(10 ** 400))] + [{"price": 3},
                                                                                         {"item_id": "3"}]
    out = l.submit_edit_price(items)
    assert (out["total"], out["skipped"]) == (1, 12)
    assert list(out) == ["ok", "task_id", "total", "dry_run", "skipped"]
    (target,) = l.get_task(out["task_id"])["_items"]
    assert target == {"item_id": "1", "price": 9.9, "k": 1} and target is not items[0]
    assert items[0]["price"] == "9.9"
    assert l.submit_edit_price([{"item_id": "1", "price": 2}])["skipped"] == 0


def test_edit_price_from_list():
    l = engine(my_items=LISTED)
    out = l.submit_edit_price_from_list([{"item_id": "222222", "price": "5"}, {"item_id": "9", "price": 1},
                                         {"item_id": "111111", "price": "x"}, "junk"], "acc")
    assert (out["total"], out["skipped"], out["missing"]) == (1, 1, ["9"])
    (target,) = l.get_task(out["task_id"])["_items"]
    assert target == {"account_id": "acc", "account_name": "", "item_id": "222222", "price": 5.0, "title": "二"}


def test_copy_targets_carry_the_callers_template():
    l = engine(max_per_task=1)
    tpl = template(category_id="123")
    out = l.submit_copy(9988, tpl, ["a", "b"])
    task = l.get_task(out["task_id"])
    assert out["total"] == 2 and all(t["template"] is tpl and t["src_item_id"] == 9988 for t in task["_items"])
    assert task["meta"] == {"src_item_id": 9988} and list(task["_items"][0]) == [
        "account_id", "account_name", "src_item_id", "template"]
