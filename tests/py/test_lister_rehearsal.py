"""A rehearsal stays a rehearsal: every task kind, with the dry-run switch
turned over before the run, between its two targets, or never, checked on
what reached the fake gateway, the per-target results and the end notice.
Also the dry road refusing what the real road refuses. The runs go through
`_run_task` with the engine stopped, so the spacing between targets is cut
short and no worker thread is involved."""
import pytest

from fakes.core_log import use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from app import market_apis as ma  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from fakes import market as fm  # noqa: E402
import notifier  # noqa: E402

COOKIE = "unb=2200123; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
LOC = {"division_id": "310101", "prov": "上海", "city": "上海市", "area": "黄浦区", "poi": "", "gps": ""}
DRY_LINE = "\n（演练模式，未真实提交）"


def template(**over):
    t = {"name": "模板", "title": "点卡 100", "price": 12.5, "stock": 1, "images": ["https://img.example.test/a.jpg"],
         "cat_id": "50023914", "cat_name": "点卡", "channel_cat_id": "201461105", "tb_cat_id": "t9",
         "location": dict(LOC)}
    t.update(over)
    return t


TARGETS = {
    "publish": lambda n: {"account_id": "a", "template": template(title=f"点卡 {n}")},
    "copy": lambda n: {"account_id": "a", "template": template(title=f"点卡 {n}"), "src_item_id": "5001"},
    "offshelf": lambda n: {"account_id": "a", "item_id": str(9000 + n)},
    "edit_price": lambda n: {"account_id": "a", "item_id": str(9000 + n), "price": 20 + n},
}
WRITE_API = {"publish": ma.PUBLISH_API, "copy": ma.PUBLISH_API, "offshelf": ma.DELETE_API, "edit_price": ma.EDIT_API}


class Engine:
    """A stopped Lister over a fake store whose provider can turn the dry-run
    switch over when it is asked for a given target (the executors ask it
    before they decide)."""

    def __init__(self, dry_run, listing=None):
        section = {"enabled": True, "dry_run": dry_run}
        section.update(listing or {})
        self.store = ConfigStore({"listing": section})
        self.lister = L.Lister(self.store)
        self.lister._publish_gap = 0
        self.client = ma.MarketApis(COOKIE)
        self.asked = 0
        self.flip_at = None
        self.lister.attach_client_provider(self.provide)
        self.lister.stop()   # the spacing waits on the stop event: it returns at once

    def provide(self, account_id):
        self.asked += 1
        if self.asked == self.flip_at:
            self.flip()
        return self.client, ""

    def flip(self):
        self.store.update({"listing": {"dry_run": not self.lister.dry_run()}})


def end_notice(task_id):
    (call,) = [c for c in notifier.calls if c[0] == "notify" and c[2].get("dedupe_key") == "lister_done:" + task_id]
    return call[1][2]


@pytest.fixture(autouse=True)
def quiet_notifier():
    notifier.calls.clear()
    notifier.fail_calls = False


# (created in dry run, when the switch turns over, targets written for real, notice line)
SWITCH_CASES = [
    (True, None, 0, DRY_LINE),
    (True, "before", 0, DRY_LINE),
    (True, "during", 0, DRY_LINE),
    (False, None, 2, ""),
    (False, "before", 0, DRY_LINE),
    (False, "during", 1, "\n（真实提交 1 项，演练未提交 1 项）"),
]


@pytest.mark.parametrize("kind", list(TARGETS))
@pytest.mark.parametrize("created_dry, flip, real, line", SWITCH_CASES,
                         ids=[f"{'dry' if c[0] else 'real'}-{c[1] or 'never'}" for c in SWITCH_CASES])
def test_a_target_is_real_only_when_its_task_and_the_switch_both_say_so(market, kind, created_dry, flip, real, line):
    market.route(ma.PUBLISH_API, fm.success({"itemId": "7001"}))
    e = Engine(created_dry)
    task = e.lister._new_task(kind, [TARGETS[kind](1), TARGETS[kind](2)], {})
    assert task["dry_run"] is created_dry
    if flip == "before":
        e.flip()
    elif flip == "during":
        e.flip_at = 2    # the second target sees the other setting
    e.lister._run_task(task)

    assert len(market.gateway_requests(WRITE_API[kind])) == real
    assert [r["submitted"] for r in task["results"]] == [True] * real + [False] * (2 - real)
    assert [r["ok"] for r in task["results"]] == [True, True]
    assert [r["error"] for r in task["results"][real:]] == ["演练模式未提交"] * (2 - real)
    assert end_notice(task["id"]) == "共 2 项，成功 2，失败 0" + line


def test_a_real_batch_refused_before_any_write_claims_no_rehearsal(market):
    e = Engine(False)
    task = e.lister._new_task("offshelf", [{"account_id": "a"}], {})
    e.lister._run_task(task)
    assert [r["submitted"] for r in task["results"]] == [False]
    assert end_notice(task["id"]) == "共 1 项，成功 0，失败 1"


# ---------------------------------------------------------------- the dry road's checks --

# (template changes, listing settings): amounts the template check passes but
# the payload refuses (the settings' postage for a fixed fee), and amounts both refuse
PAYLOAD_REFUSALS = [
    (dict(delivery="一口价"), dict(postage=-5)),
    (dict(delivery="一口价"), dict(postage=1e12)),
    (dict(price=100000000), {}),
    (dict(orig_price=1e12), {}),
    (dict(delivery="一口价", postage=-1), {}),
]


@pytest.mark.parametrize("kind", ["publish", "copy"])
@pytest.mark.parametrize("over, section", PAYLOAD_REFUSALS,
                         ids=["settings-postage-low", "settings-postage-high", "price", "orig_price", "postage"])
@pytest.mark.parametrize("upload_in_dry", [False, True])
def test_the_dry_road_refuses_what_the_real_road_refuses(market, kind, over, section, upload_in_dry):
    target = {"account_id": "a", "template": template(**over), "src_item_id": "5001"}
    real = Engine(False, listing=section)
    real_task = real.lister._new_task(kind, [target], {})
    real.lister._run_task(real_task)
    (real_result,) = real_task["results"]
    assert real_result["ok"] is False and "超" in real_result["error"]
    assert market.gateway_requests(ma.PUBLISH_API) == []

    dry = Engine(True, listing=dict(section, upload_images_in_dry_run=upload_in_dry))
    dry_task = dry.lister._new_task(kind, [target], {})
    dry.lister._run_task(dry_task)
    (dry_result,) = dry_task["results"]
    assert (dry_result["ok"], dry_result["error"], dry_result["submitted"]) == (False, real_result["error"], False)
    assert market.gateway_requests(ma.PUBLISH_API) == []
