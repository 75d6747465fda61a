"""A failed read of the local item list never becomes an empty list that a
writer saves: every writer of app.lister (the two edits, the online check,
the merge of an on-sale list, description fetching, the post-publish
registration) run with the store's section() failing at each of its reads
in turn, over a list holding numbers beyond a double, and over entries that
cannot be normalised at all. The list is always either left as it was or
changed as the writer means to; a writer that could not read it says so."""
import copy

import pytest

from fakes.core_log import CoreLog, use_core_env

LOG_FILE, _ = use_core_env()

from app import lister as L  # noqa: E402
from config_store import ConfigStore  # noqa: E402

UNREADABLE = "读取本地商品清单失败："
STAMPS = ("added_at", "checked_at")  # the time of a run, apart from what a writer means
STORED = [{"item_id": "12345678", "title": "一", "account_id": "A", "status": "ON_SALE"},
          {"item_id": "87654321", "title": "二", "account_id": "B", "note": "留着"}]
DOC = {"accounts": [{"id": "A", "name": "甲"}, {"id": "B", "name": "乙"}]}


def row(item_id):
    return {"account_id": "A", "account_name": "甲", "item_id": item_id, "title": "线上", "price_value": 3,
            "status": "在售", "image_url": ""}


# Each writer as the host or the worker calls it; none has a provider, so
# nothing reaches a marketplace and every one still writes.
WRITERS = {
    "add_my_items": lambda l: l.add_my_items("11112222", "A"),
    "remove_my_items": lambda l: l.remove_my_items(["12345678"]),
    "check_my_items": lambda l: l.check_my_items(),
    "sync_from_online": lambda l: l.sync_from_online("A", online_items=[row("12345678"), row("55556666")]),
    "fetch_desc": lambda l: l.fetch_desc(),
    "_after_publish": lambda l: l._after_publish("33334444", {"account_id": "A", "template": {"title": "新"}}),
}


def make(items, store_class=ConfigStore):
    store = store_class(dict(DOC, listing={"my_items": items}))
    return L.Lister(store), store


def updates(store):
    return [c for c in store.calls if c[0] == "update"]


def section_reads(store):
    return sum(1 for c in store.calls if c[0] == "section")


def stored(store):
    """The stored list as a reader sees it, without the time of the run."""
    return without_stamps([L.Lister._normalize_item(i) for i in store.doc()["listing"]["my_items"]])


def without_stamps(items):
    return [{k: v for k, v in i.items() if k not in STAMPS} for i in items]


@pytest.mark.parametrize("writer", list(WRITERS))
def test_a_failed_read_leaves_the_list_as_it_was(writer):
    """The store's section() fails once, at each read the writer makes in
    turn: the list ends either untouched or as the writer's own run leaves
    it, and a writer that could not read it answers its error form."""
    normal, normal_store = make(copy.deepcopy(STORED))
    baseline = WRITERS[writer](normal)
    meant = stored(normal_store)
    untouched = without_stamps([L.Lister._normalize_item(i) for i in STORED])
    assert meant != untouched  # the writer changes the list
    reads = section_reads(normal_store)
    refused = 0
    for skip in range(reads):
        lister, store = make(copy.deepcopy(STORED))
        store.fail_once("section", skip)
        answer = WRITERS[writer](lister)
        now = stored(store)
        assert now in (untouched, meant), (skip, answer)
        if isinstance(answer, dict) and "error" in answer:
            assert answer["error"].startswith(UNREADABLE) and "config store unavailable" in answer["error"]
            assert list(answer) == ["error"] and now == untouched, skip
            refused += 1
        elif now == untouched:
            assert writer == "_after_publish" and not updates(store)  # the worker only logs it
            refused += 1
    assert refused >= 1  # the writer's own read failing is always seen
    if isinstance(baseline, dict):
        assert "error" not in baseline


def test_the_post_publish_registration_logs_a_failed_read():
    logs = CoreLog(LOG_FILE)
    lister, store = make(copy.deepcopy(STORED))
    store.fail_once("section")
    WRITERS["_after_publish"](lister)
    assert not updates(store)
    assert "[新商品登记] 商品 33334444 加入本地清单失败: 读取本地商品清单失败：config store unavailable (section)" in \
        logs.at("WARNING")
    assert [i["item_id"] for i in lister.my_items()] == ["12345678", "87654321"]


HUGE = 10 ** 400  # json.loads makes such an int of a 400-digit number


@pytest.mark.parametrize("writer", list(WRITERS))
def test_numbers_beyond_a_double_read_as_no_number(writer):
    stored = copy.deepcopy(STORED) + [{"item_id": "99990000", "price": HUGE, "added_at": -HUGE, "checked_at": HUGE,
                                       "title": HUGE}]
    lister, store = make(stored)
    entry = lister.my_items()[-1]
    assert (entry["price"], entry["checked_at"], entry["title"]) == (0.0, 0.0, str(HUGE))
    assert isinstance(entry["added_at"], float) and entry["added_at"] > 1.6e9  # the time of the read
    answer = WRITERS[writer](lister)
    assert not (isinstance(answer, dict) and "error" in answer), answer
    kept = {i["item_id"]: i for i in store.doc()["listing"]["my_items"]}
    assert "99990000" in kept and "87654321" in kept and kept["99990000"]["price"] == 0.0


class Unprintable:
    def __str__(self):
        raise ValueError("no text for this")


def nested(depth):
    node = []
    for _ in range(depth):
        node = [node]
    return node


class HandingStore(ConfigStore):
    """A store that keeps its document as given and hands out the listing
    section without a deep copy (an entry nested past any copy's recursion
    stays the store's own)."""

    def __init__(self, doc):
        super().__init__({})
        self._doc = doc

    def section(self, name):
        with self._lock:
            self._check("section", name)
            return dict(self._doc.get(name) or {})

    def get(self):
        with self._lock:
            self._check("get")
            return {"accounts": copy.deepcopy(self._doc.get("accounts"))}


@pytest.mark.parametrize("odd, raised", [
    ({"item_id": "99990000", "title": Unprintable()}, ValueError),
    ({"item_id": "99990000", "price": Unprintable()}, ValueError),
    ({"item_id": "99990000", "note": nested(600)}, ValueError),
    ("a text in place of an entry", AttributeError),
], ids=["str raises in a text", "str raises in a number", "nested past the bound", "no record"])
@pytest.mark.parametrize("writer", list(WRITERS))
def test_an_entry_that_cannot_be_read_is_never_written_over(writer, odd, raised):
    """A reader gets the failure; a writer answers its error form and leaves
    the list alone."""
    stored = copy.deepcopy(STORED) + [odd]
    store = HandingStore(dict(copy.deepcopy(DOC), listing={"my_items": stored}))
    lister = L.Lister(store)
    with pytest.raises(raised):
        lister.my_items()
    answer = WRITERS[writer](lister)
    if writer != "_after_publish":
        assert list(answer) == ["error"] and answer["error"].startswith(UNREADABLE)
    assert not updates(store)
    assert store._doc["listing"]["my_items"] is stored and stored[-1] is odd
