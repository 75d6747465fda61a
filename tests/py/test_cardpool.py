"""app.cardpool as the host sees it: card-key stock files in a temporary base
directory, with CPython's own forms (str, isdigit, json.dumps) as the reference
where the stock is defined by them."""
import json
import os
import pathlib
import random
import signal
import stat
import subprocess
import sys
import threading

import pytest

import paths
from app import cardpool as cp

ITEM = "123456"


@pytest.fixture
def base(tmp_path):
    paths.set_base_dir(tmp_path)
    paths.fail_calls = False
    yield tmp_path
    paths.set_base_dir(None)
    paths.fail_calls = False


def card(base, item=ITEM):
    return base / "data" / "cards" / f"{item}.json"


def write_card(base, content, item=ITEM):
    path = card(base, item)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if isinstance(content, bytes) else json.dumps(content, ensure_ascii=False).encode())
    return path


def sent_keys(record):
    return [u["key"] for u in record["used"]]


# ------------------------------------------------------------ folder and ids --

def test_cards_dir_is_owner_only_under_the_base_dir(base):
    assert cp.cards_dir() == str(base / "data" / "cards")
    assert stat.S_IMODE(os.stat(cp.cards_dir()).st_mode) == 0o700
    assert cp._base_dir() == str(base)
    assert cp._path_of("a1b2") == str(base / "data" / "cards" / "12.json")


@pytest.mark.parametrize("how", ["failing", "missing"])
def test_without_a_base_dir_the_working_dir_serves(base, monkeypatch, capfd, how):
    work = base / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    if how == "failing":
        paths.fail_calls = True
    else:
        monkeypatch.setitem(sys.modules, "paths", None)  # import paths -> ImportError
    assert cp.cards_dir() == str(work / "data" / "cards")
    # nothing but the one warning a process's first fallback gives
    assert all("| WARNING | [基础目录] 基础目录不可用" in line for line in capfd.readouterr().err.splitlines())


@pytest.mark.parametrize("value", [
    "12-34 ab5", None, "", 0, False, "abc", "１２3", "²3٤", 12.5, 10 ** 25, True, ["1", 2], "../../etc/9",
])
def test_safe_item_id_keeps_the_digits_of_the_text_form(value):
    expected = "".join(c for c in str(value) if c.isdigit()) if value else ""
    assert cp._safe_item_id(value) == expected


@pytest.mark.parametrize("key, masked", [
    (None, ""), ("", ""), (0, ""), ("a", "*"), ("12345678", "********"),
    ("123456789", "1234***6789"), (123456789, "1234***6789"),
    ("ABCDEFGHIJKL", "ABCD****IJKL"), ("A" * 4 + "x" * 12 + "ZZZZ", "AAAA" + "*" * 12 + "ZZZZ"),
    ("卡密卡密一二三四五", "卡密卡密***二三四五"),
])
def test_mask_key(key, masked):
    assert cp.mask_key(key) == masked


# ---------------------------------------------------------------------- add --

@pytest.mark.parametrize("text, keys, added, dup", [
    ("k1,k2\nk3", ["k1", "k2", "k3"], 3, 0),
    ("a，b", ["a，b"], 1, 0),
    (" k1 \t\r\n\u3000k2\u3000\n\n  in ner  \r\n\u00a0\n", ["k1", "k2", "in ner"], 3, 0),
    ("dup\ndup,dup", ["dup"], 1, 2),
    ("x\x0by\x1cz\u2028w\x85v\x1fu\x1f", ["x", "y", "z", "w", "v\x1fu"], 5, 0),  # U+001F trims, never splits
    ("Key,key,ＫＥＹ", ["Key", "key", "ＫＥＹ"], 3, 0),
])
def test_add_splits_trims_and_skips_duplicates(base, text, keys, added, dup):
    r = cp.add(ITEM, text)
    assert (r["ok"], r["added"], r["dup"]) == (True, added, dup)
    assert list(r)[:3] == ["ok", "added", "dup"] and r["left"] == len(keys)
    assert cp._load(ITEM)["keys"] == keys


def test_add_never_restocks_a_sent_key(base):
    cp.add(ITEM, "s1,s2")
    assert cp.pop(ITEM)["keys"] == ["s1"]
    r = cp.add(ITEM, "s1\ns3")
    assert (r["added"], r["dup"]) == (1, 1)
    assert cp._load(ITEM)["keys"] == ["s2", "s3"]


def test_add_of_duplicates_only_leaves_the_file_alone(base, capfd):
    cp.add(ITEM, "a,b")
    before = card(base).read_bytes()
    r = cp.add(ITEM, "b\na")
    assert (r["ok"], r["added"], r["dup"]) == (True, 0, 2)
    assert card(base).read_bytes() == before
    assert "卡密入库 123456: 新增 0 条，重复跳过 2 条" in capfd.readouterr().err


@pytest.mark.parametrize("item, text, error", [
    ("abc", "", "商品 ID 不合法（只允许数字）"),
    ("abc", "k1", "商品 ID 不合法（只允许数字）"),
    (ITEM, " , ,\n \u3000", "没有解析到任何卡密（一行一条）"),
    (ITEM, None, "没有解析到任何卡密（一行一条）"),
])
def test_add_refusals_write_nothing(base, item, text, error):
    assert cp.add(item, text) == {"ok": False, "error": error}
    folder = base / "data" / "cards"
    assert not folder.exists() or not any(folder.iterdir())


def test_add_and_pop_log_counts_never_keys(base, capfd):
    cp.add(ITEM, "secret-key-0001,secret-key-0002,secret-key-0003")
    cp.pop(ITEM, 2, buyer="b1")
    cp.pop(ITEM)
    err = capfd.readouterr().err
    assert "卡密入库 123456: 新增 3 条，重复跳过 0 条" in err
    assert "卡密出库 123456: 2 条 -> 买家 b1，剩余 1" in err
    assert "卡密出库 123456: 1 条 -> 买家 -，剩余 0" in err
    assert "secret-key" not in err


# ---------------------------------------------------------------------- pop --

@pytest.mark.parametrize("n, drawn", [
    (0, 1), (-3, 1), (None, 1), ("", 1), (False, 1), (True, 1), ("2", 2), (" 2 ", 2), (2.9, 2), ("٣", 3),
])
def test_pop_count_is_read_like_int(base, n, drawn):
    cp.add(ITEM, "k1,k2,k3,k4")
    r = cp.pop(ITEM, n)
    assert r == {"ok": True, "keys": ["k1", "k2", "k3", "k4"][:drawn], "left": 4 - drawn}


@pytest.mark.parametrize("n, exc", [("abc", ValueError), ("2.5", ValueError), ([2], TypeError),
                                    (float("nan"), ValueError), (float("inf"), OverflowError)])
def test_pop_refuses_an_unreadable_count_before_touching_the_stock(base, n, exc):
    cp.add(ITEM, "k1")
    before = card(base).read_bytes()
    with pytest.raises(exc):
        cp.pop(ITEM, n)
    assert card(base).read_bytes() == before


def test_pop_is_all_or_nothing(base):
    cp.add(ITEM, "only")
    before = card(base).read_bytes()
    assert cp.pop(ITEM, 2) == {"ok": False, "error": "卡密库存不足（剩 1 条，本次需 2 条）", "left": 1, "need": 2}
    assert card(base).read_bytes() == before


def test_pop_keeps_order_and_records_each_sale(base):
    cp.add(ITEM, "a\nb\nc\nd")
    assert cp.pop(ITEM, 2, buyer="b1", order=9001)["keys"] == ["a", "b"]
    r = cp.pop(item_id=ITEM, n=2)
    assert r == {"ok": True, "keys": ["c", "d"], "left": 0}
    d = json.loads(card(base).read_text(encoding="utf-8"))
    assert d["keys"] == []
    assert [list(u) for u in d["used"]] == [["key", "buyer", "ts", "order"]] * 4
    assert [(u["key"], u["buyer"], u["order"]) for u in d["used"]] == [
        ("a", "b1", "9001"), ("b", "b1", "9001"), ("c", "", ""), ("d", "", "")]
    assert d["used"][0]["ts"] == d["used"][1]["ts"] and isinstance(d["used"][0]["ts"], float)


def test_ids_without_digits_share_one_stock_that_add_never_fills(base):
    assert cp.pop("abc") == {"ok": False, "error": "卡密库存不足（剩 0 条，本次需 1 条）", "left": 0, "need": 1}
    assert cp.peek("xyz") == []
    assert cp.stats("abc")["item_id"] == ""
    assert cp.clear("abc")["has_file"] is True and card(base, "").exists()
    assert cp.clear("zz", "all")["has_file"] is False and not card(base, "").exists()


# --------------------------------------------------------------------- peek --

@pytest.mark.parametrize("n, shown", [(3, 3), (0, 1), (-1, 1), (0.5, 1), (True, 1), (9, 5)])
def test_peek_masks_and_changes_nothing(base, n, shown):
    cp.add(ITEM, ",".join(f"key-number-{i:02d}" for i in range(5)))
    before = card(base).read_bytes()
    assert cp.peek(ITEM, n) == [cp.mask_key(f"key-number-{i:02d}") for i in range(shown)]
    assert card(base).read_bytes() == before


@pytest.mark.parametrize("n", ["2", None, 2.5])
def test_peek_takes_numbers_only(base, n):
    with pytest.raises(TypeError):
        cp.peek(ITEM, n)


# -------------------------------------------------------------------- clear --

@pytest.mark.parametrize("mode, keys, used, has_file", [
    ("unused", [], ["a"], True),
    ("used", ["b", "c"], [], True),
    ("all", None, None, False),
    ("All", [], ["a"], True),
    (None, [], ["a"], True),
])
def test_clear_modes(base, mode, keys, used, has_file):
    cp.add(ITEM, "a,b,c")
    cp.pop(ITEM)
    r = cp.clear(ITEM, mode)
    assert list(r)[:3] == ["ok", "mode", "item_id"] and r["ok"] is True and r["mode"] is mode
    assert r["has_file"] is has_file and card(base).exists() is has_file
    if has_file:
        d = cp._load(ITEM)
        assert (d["keys"], sent_keys(d)) == (keys, used)
        assert (r["left"], r["used"]) == (len(keys), len(used))
    else:
        assert (r["left"], r["used"], r["empty"]) == (0, 0, True)


def test_clear_defaults_and_remove_used(base):
    r = cp.clear(ITEM)
    assert r["mode"] == "unused" and card(base).exists()
    assert json.loads(card(base).read_text())["keys"] == []
    cp.add(ITEM, "a,b")
    cp.pop(ITEM)
    r = cp.remove_used(ITEM)
    assert (r["mode"], r["left"], r["used"]) == ("used", 1, 0)
    assert cp.clear(ITEM, "all")["has_file"] is False
    assert cp.clear(ITEM, "all")["has_file"] is False  # no file: still no error


# ------------------------------------------------------- loading and format --

@pytest.mark.parametrize("content, tail", [
    (b"", None), (b"not json", None), (b"\xef\xbb\xbf{}", "BOM"), (b'{"keys": ["\xff"]}', "utf-8"),
    # Beside a lone surrogate's three bytes, any other byte that is no UTF-8 still makes the file unreadable.
    (b'{"keys": ["\xed\xa0\x80", "\xff"]}', "position 18: invalid start byte"),
    (b'{"keys": ["\xed\xa0"]}', "position 11: invalid continuation byte"),
    (b"[1, 2]", "结构不是对象"), (b'{"keys": 5}', None), (b'{"used": true}', None),
])
def test_unreadable_file_loads_empty_and_marked(base, capfd, content, tail):
    path = write_card(base, content)
    d = cp._load(ITEM)
    assert d == {"item_id": ITEM, "keys": [], "used": [], "updated": 0.0, "corrupt": True}
    assert path.read_bytes() == content
    err = capfd.readouterr().err
    assert f"卡密库存文件解析失败 {path}: " in err
    if tail:
        assert tail in err.splitlines()[-1]


@pytest.mark.parametrize("stored, keys, used, dropped, repeated", [
    ({"keys": ["a", " ", " b ", 7, ""], "used": [1, {"key": "x"}, "s", {}]}, ["a", " b ", "7"],
     [{"key": "x"}, {}], 0, 0),
    ({"keys": None, "used": ""}, [], [], 0, 0),
    # What would ship as "None", "True", a printed list or a rounded number is no key.
    ({"keys": ["k1", None, True, False, [1, "x"], {"a": True}, 1.5, "k2"]}, ["k1", "k2"], [], 6, 0),
    ({"keys": [12345678901234567890, -9223372036854775808, "z"]}, ["12345678901234567890", "-9223372036854775808", "z"],
     [], 0, 0),
    # Beyond 64 bits a whole number keeps every digit, as the host's json reads it.
    ({"keys": [1234567890123456789012345, -99999999999999999999]}, ["1234567890123456789012345", "-99999999999999999999"],
     [], 0, 0),
    # Keys that repeat, or that were sold already, would ship twice.
    ({"keys": ["k1", "k2", "k1", "sold", "k2"], "used": [{"key": "sold"}]}, ["k1", "k2"], [{"key": "sold"}], 0, 3),
])
def test_old_and_damaged_records_are_normalised(base, capfd, stored, keys, used, dropped, repeated):
    write_card(base, stored)
    d = cp._load(ITEM)
    assert (d["keys"], d["used"]) == (keys, used)
    assert "corrupt" not in d
    err = capfd.readouterr().err
    assert (f"中有 {dropped} 条卡密既不是文本也不是整数" in err) == bool(dropped)
    assert (f"中有 {repeated} 条卡密重复或已经发出过" in err) == bool(repeated)
    if not dropped and not repeated:
        assert err == ""


@pytest.mark.parametrize("keys", ["k1\nk2\nk3", {"k1": 1}, 5, True])
def test_keys_that_are_no_list_make_the_file_unreadable(base, capfd, keys):
    write_card(base, {"keys": keys, "used": [{"key": "sold"}]})
    d = cp._load(ITEM)
    assert d["corrupt"] is True and d["keys"] == []
    assert "keys 不是列表" in capfd.readouterr().err
    assert cp.pop(ITEM)["ok"] is False


def test_load_keeps_foreign_fields_in_place_and_save_writes_them_back(base):
    write_card(base, {"note": "手写", "item_id": 77, "keys": ["k"], "updated": "x", "extra": {"a": [1, {}]}})
    d = cp._load(ITEM)
    assert list(d) == ["note", "item_id", "keys", "updated", "extra", "used"]
    assert d["item_id"] == 77 and d["updated"] == "x"
    cp._save(ITEM, d)
    assert isinstance(d["updated"], float)
    assert list(cp._load(ITEM)) == ["note", "item_id", "keys", "updated", "extra", "used"]


def test_no_file_or_a_folder_loads_a_new_record_silently(base, capfd):
    assert cp._load(ITEM) == {"item_id": ITEM, "keys": [], "used": [], "updated": 0.0}
    card(base).mkdir()
    assert cp._load(ITEM) == {"item_id": ITEM, "keys": [], "used": [], "updated": 0.0}
    assert capfd.readouterr().err == ""


def test_file_text_is_the_hosts_indented_json(base):
    cp.add(ITEM, '卡密"一\\,ü\t二')
    cp.pop(ITEM, buyer="买家")
    text = card(base).read_text(encoding="utf-8")
    d = json.loads(text)
    assert text == json.dumps(d, ensure_ascii=False, indent=2)
    assert "卡密" in text and "买家" in text and not text.endswith("\n")
    assert list(d) == ["item_id", "keys", "used", "updated"]
    assert stat.S_IMODE(card(base).stat().st_mode) == 0o600
    assert [p.name for p in card(base).parent.iterdir()] == [f"{ITEM}.json"]  # no temporary file left


def test_draw_after_draw_writes_the_text_of_a_whole_save_and_sees_other_writers(base):
    cp.add(ITEM, "\n".join(f"key-{i:02d}-ü" for i in range(30)))
    expected = []

    def check():
        text = card(base).read_text(encoding="utf-8")
        d = json.loads(text)
        assert text == json.dumps(d, ensure_ascii=False, indent=2)
        assert [(u["key"], u["buyer"], u["order"]) for u in d["used"]] == expected
        return d

    for i in range(6):
        r = cp.pop(ITEM, 1 + i % 2, buyer=f"买家{i}", order=f"o{i}")
        expected += [(k, f"买家{i}", f"o{i}") for k in r["keys"]]
        check()
    cp.pop(ITEM, 99)  # a shortage changes nothing
    cp.clear(ITEM, "used")
    expected = []
    check()
    r = cp.pop(ITEM, buyer="x")
    expected = [(r["keys"][0], "x", "")]
    assert check()["keys"][0] == "key-10-ü"
    # The host's own save, and a file put in place by another program, are read anew.
    d = cp._load(ITEM)
    d["keys"].insert(0, "host-key")
    cp._save(ITEM, d)
    assert cp.pop(ITEM)["keys"] == ["host-key"]
    write_card(base, {"item_id": ITEM, "keys": ["outside-key"], "used": []})
    assert cp.pop(ITEM)["keys"] == ["outside-key"] and cp.stats(ITEM)["used"] == 1


def test_failed_save_raises_and_still_stamps_the_record(base):
    (card(base) / "occupied").mkdir(parents=True)  # a folder where the file should go
    d = {"item_id": ITEM, "keys": ["k"], "used": [], "updated": 0.0}
    with pytest.raises(OSError):
        cp._save(ITEM, d)
    assert d["updated"] > 0
    assert (card(base) / "occupied").is_dir()


def test_unreadable_file_is_set_aside_before_it_is_replaced(base):
    damaged = b'{"keys": ["k1"], "used": [{"key": "sold-1"}'  # cut short
    write_card(base, damaged)
    assert cp.pop(ITEM)["ok"] is False and card(base).read_bytes() == damaged
    r = cp.add(ITEM, "k1,k2")
    assert r["corrupt"] is True and r["left"] == 2
    aside = [p for p in card(base).parent.iterdir() if ".corrupt-" in p.name]
    assert len(aside) == 1 and aside[0].name.startswith(f"{ITEM}.json.corrupt-")
    assert aside[0].read_bytes() == damaged
    cp.add(ITEM, "k3")  # readable now: nothing more is set aside
    assert len([p for p in card(base).parent.iterdir() if ".corrupt-" in p.name]) == 1
    assert list(cp.overview()["items"]) == [ITEM]
    assert "corrupt" not in cp.clear(ITEM, "all")


def test_a_repair_never_restocks_a_key_sold_before_the_damage(base, capfd):
    # Torn in the middle of the last sale: the sales before it and its key still read.
    damaged = (b'{"item_id": "123456", "keys": ["k4"], "used": [{"key": "k1", "buyer": "b1", "ts": 1.5, '
               b'"order": "o1"}, {"key": "k2", "buyer": "b2"}, {"key": "k3", "buy')
    write_card(base, damaged)
    r = cp.add(ITEM, "k1\nk2\nk3\nk4\nk5")
    assert (r["added"], r["dup"], r["corrupt"]) == (2, 3, True) and "skipped" not in r
    d = cp._load(ITEM)
    assert d["keys"] == ["k4", "k5"]
    assert d["used"] == [{"key": "k1", "buyer": "b1", "ts": 1.5, "order": "o1"},
                         {"key": "k2", "buyer": "b2", "order": ""}, {"key": "k3", "buyer": "", "order": ""}]
    assert "找回 3 条已发记录" in capfd.readouterr().err
    aside = [p for p in card(base).parent.iterdir() if ".corrupt-" in p.name]
    assert [p.read_bytes() for p in aside] == [damaged]


def test_a_repair_of_unparseable_bytes_skips_every_quoted_text_in_them(base, capfd):
    damaged = b'\x00\x01garbage "k1" then "k\\u0032" and "ke y 3" but never k4 \xff'
    write_card(base, damaged)
    r = cp.add(ITEM, "k1,k2,ke y 3,k4")
    assert (r["added"], r["dup"], r["skipped"]) == (1, 0, 3) and "可能已经发出" in r["skipped_reason"]
    assert cp._load(ITEM)["keys"] == ["k4"]
    # Still skipped after the first save made the file readable (the set-aside copy remembers).
    r = cp.add(ITEM, "k1\nk5")
    assert (r["added"], r["skipped"]) == (1, 1)
    err = capfd.readouterr().err
    assert "k1" not in err  # keys never reach the log


def damaged_sales(*elements):
    """A card file whose sales list holds these element texts, comma-joined as
    written, then the rest of the file; "u1" is its one unsent key."""
    return ('{\n  "item_id": "123456",\n  "keys": ["u1"],\n  "used": [\n    ' + ",\n    ".join(elements) +
            '\n  ],\n  "updated": 1.0\n}').encode()


# The walk over the sales list stops before its closing bracket at the damage;
# sales after it are found again, and texts it cannot read as sales are unsure.
REPAIRS = {
    "unquoted value": (damaged_sales('{"key": "s1", "buyer": "b1", "ts": 1.0, "order": "o1"}',
                                     '{"key": "s2", "buyer": b2, "ts": 2.0}', '{"key": "s3", "buyer": "b3"}',
                                     '{"key": "s4"}'),
                       ["s1", "s2", "s3", "s4"], [], True),
    "comment": (damaged_sales('{"key": "s1"}', '// restocked by hand\n    {"key": "s2"}', '{"key": "s3"}'),
                ["s1", "s2", "s3"], [], True),
    # A lost quote: the walk reads the next sale into a text and misses it.
    "lost quote": (damaged_sales('{"key": "s1", "buyer": "b1}', '{"key": "s2", "buyer": ""}', '{"key": "s3"}'),
                   ["s1", "s3"], ["s2"], True),
    "cut off": (damaged_sales('{"key": "s1"}', '{"key": "s2", "buyer": "b2"}').split(b'yer')[0], ["s1", "s2"], [],
                True),
    # Damage outside the list: every sale was read, the restock is sure.
    "list whole": (damaged_sales('{"key": "s1"}', '{"key": "s2"}').replace(b'["u1"]', b'["u1", oops]'),
                   ["s1", "s2"], [], False),
}


@pytest.mark.parametrize("case", REPAIRS)
def test_a_repair_never_restocks_a_key_sold_after_the_damage(base, capfd, case):
    damaged, recovered, unsure, warned = REPAIRS[case]
    write_card(base, damaged)
    sold = ["s1", "s2", "s3", "s4"][:len(recovered) + len(unsure)]
    r = cp.add(ITEM, "\n".join(sold + ["u1", "new"]))
    assert (r["added"], r["dup"], r.get("skipped", 0)) == (2, len(recovered), len(unsure))
    assert [u["key"] for u in cp._load(ITEM)["used"]] == recovered
    assert cp._load(ITEM)["keys"] == ["u1", "new"]
    assert ("warning" in r) == warned
    err = capfd.readouterr().err
    assert ("已发记录未能完整找回，本次导入的卡密可能有已经发出过的" in err) == warned
    if warned:
        assert "可能有已经发给买家的" in r["warning"]
        # The copy set aside still speaks for the damage once the file reads again.
        again = cp.add(ITEM, "\n".join(unsure + ["newer"]))
        assert (again["added"], again.get("skipped", 0), "warning" in again) == (1, len(unsure), True)
    assert not any(k in err for k in sold + ["u1", "new"] if len(k) > 2)


def test_a_key_with_a_lone_surrogate_is_refused_and_the_file_stays_text(base, capfd):
    r = cp.add(ITEM, "good-1\nbad-\udc80-key\n\ud800\ngood-2")
    assert (r["ok"], r["added"], r["dup"], r["refused"], r["left"]) == (True, 2, 0, 2, 2)
    assert "UTF-8" in r["refused_reason"]
    assert "2 条卡密含有无法作为文本发出的字符" in capfd.readouterr().err
    assert json.loads(card(base).read_bytes().decode("utf-8"))["keys"] == ["good-1", "good-2"]
    assert "refused" not in cp.add(ITEM, "good-3")
    assert cp.add(ITEM, "\udcff")["added"] == 0  # refused alone: nothing else to say


def test_a_file_holding_lone_surrogates_reads_with_them(base, capfd):
    # What an earlier build wrote for a key, a buyer and an order handed over
    # with lone surrogates: their three bytes each, as "surrogatepass" writes them.
    raw = ('{"item_id": "123456", "keys": ["good-1", "bad-\udc80", "good-2"], '
           '"used": [{"key": "sold-\ud800", "buyer": "b\udfff", "ts": 1.0, "order": "o\udbff"}], '
           '"updated": 1.0}').encode("utf-8", "surrogatepass")
    write_card(base, raw)
    d = cp._load(ITEM)
    assert "corrupt" not in d
    assert d["keys"] == ["good-1", "good-2"] and d["unsendable_keys"] == ["bad-\udc80"]
    assert d["used"] == [{"key": "sold-\ud800", "buyer": "b\udfff", "ts": 1.0, "order": "o\udbff"}]
    assert "1 条卡密含有无法作为文本发出的字符" in capfd.readouterr().err
    # The stock ships its good keys; the bad one stays on disk, never drawn.
    assert cp.pop(ITEM, 2, buyer="x")["keys"] == ["good-1", "good-2"]
    assert cp.pop(ITEM)["ok"] is False
    assert [p.name for p in card(base).parent.iterdir()] == [f"{ITEM}.json"]  # nothing set aside
    write_card(base, card(base).read_bytes())  # read anew, as after a restart
    d = cp._load(ITEM)
    assert d["unsendable_keys"] == ["bad-\udc80"] and d["keys"] == [] and len(d["used"]) == 3
    assert cp.add(ITEM, "sold-\ud800\ngood-3")["added"] == 1


# -------------------------------------------------------------------- stats --

def test_stats_of_an_item_without_file(base):
    assert cp.stats(ITEM) == {"item_id": ITEM, "left": 0, "used": 0, "total": 0, "sample": [], "has_file": False,
                              "empty": True, "used_list": []}
    assert (base / "data" / "cards").is_dir()


def test_stats_sample_mask_and_recent_sales(base):
    write_card(base, {"keys": ["key-aaaa-1", "key-bbbb-2"],
                      "used": [{"key": f"sold-key-{i:02d}", "buyer": i, "ts": i, "order": "o"} for i in range(25)]})
    s = cp.stats(ITEM)
    assert s["sample"] == [cp.mask_key("key-aaaa-1"), cp.mask_key("key-bbbb-2")]
    assert (s["left"], s["used"], s["total"], s["empty"]) == (2, 25, 27, False)
    assert [u["key"] for u in s["used_list"]] == [cp.mask_key(f"sold-key-{i:02d}") for i in range(24, 4, -1)]
    assert s["used_list"][0] == {"key": cp.mask_key("sold-key-24"), "buyer": "24", "ts": 24.0}
    plain = cp.stats(ITEM, mask=False, sample=1)
    assert plain["sample"] == ["key-aaaa-1"] and plain["used_list"][0]["key"] == "sold-key-24"
    assert cp.stats(ITEM, sample=0)["sample"] == [] and cp.stats(ITEM, sample=-2)["sample"] == []
    assert "used_list" not in cp.stats(ITEM, with_used=False)
    with pytest.raises(TypeError):
        cp.stats(ITEM, sample=2.0)


@pytest.mark.parametrize("ts, read", [(None, 0.0), (0, 0.0), ("12.5", 12.5), (" 7 ", 7.0), ("absent", 0.0)])
def test_stats_reads_sale_times_loosely(base, ts, read):
    entry = {"key": "k"} if ts == "absent" else {"key": "k", "ts": ts}
    write_card(base, {"keys": [], "used": [entry]})
    assert cp.stats(ITEM)["used_list"][0]["ts"] == read


@pytest.mark.parametrize("ts, exc", [("soon", ValueError), ([1], TypeError)])
def test_stats_fails_on_an_unreadable_sale_time_and_frees_the_lock(base, ts, exc):
    write_card(base, {"keys": [], "used": [{"key": "k", "ts": ts}]})
    with pytest.raises(exc):
        cp.stats(ITEM)
    got = []
    t = threading.Thread(target=lambda: got.append(cp._LOCK.acquire(blocking=False)) or cp._LOCK.release())
    t.start()
    t.join()
    assert got == [True]


# ----------------------------------------------------------------- overview --

def test_overview_lists_stock_files_then_named_items(base):
    for item in ("9", "10"):
        write_card(base, {"keys": ["k"]}, item)
    folder = base / "data" / "cards"
    for name in ("10.json.tmp", "12a.json", ".json", "notes.txt"):
        (folder / name).write_text("{}")
    r = cp.overview()
    assert r["dir"] == str(folder) and list(r["items"]) == ["10", "9"]
    assert r["items"]["9"] == {"item_id": "9", "left": 1, "used": 0, "total": 1, "sample": ["*"], "has_file": True,
                               "empty": False}
    r = cp.overview(["9", "abc", " 55 5 ", 10])
    assert list(r["items"]) == ["10", "9", "555"]
    assert r["items"]["555"]["has_file"] is False and r["items"]["555"]["left"] == 0
    assert list(cp.overview(items={"777777"})["items"])[-1] == "777777"


# ------------------------------------------------------------ lock and races --

def test_lock_is_reentrant_and_owned_by_its_thread(base):
    cp.add(ITEM, "a,b")
    with cp._LOCK:
        with cp._LOCK:
            assert cp.clear(ITEM, "all")["has_file"] is False  # takes it once more inside
        result = []
        t = threading.Thread(target=lambda: result.append(cp.pop(ITEM)))
        t.start()
        t.join(0.2)
        assert t.is_alive()  # the other thread waits for the stock
        assert cp._LOCK.acquire(timeout=0.01) is True
        cp._LOCK.release()
    t.join()
    assert result[0]["ok"] is False
    with pytest.raises(RuntimeError):
        cp._LOCK.release()


def test_eight_threads_take_every_key_exactly_once(base):
    keys = [f"k{i:03d}" for i in range(160)]
    cp.add(ITEM, "\n".join(keys))
    taken, errors = [[] for _ in range(8)], []

    def drain(mine):
        try:
            while True:
                r = cp.pop(ITEM, 1 + len(mine) % 2, buyer="t")
                if not r["ok"]:
                    if r["left"] == 0:
                        return
                    r = cp.pop(ITEM, 1)
                    if not r["ok"]:
                        return
                mine.extend(r["keys"])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=drain, args=(taken[i],)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    got = [k for mine in taken for k in mine]
    assert sorted(got) == keys
    d = cp._load(ITEM)
    assert d["keys"] == [] and sorted(sent_keys(d)) == keys


def test_counts_beyond_64_bits_are_large_or_small_counts(base):
    cp.add(ITEM, "k1-aaaaaaaa,k2-bbbbbbbb,k3-cccccccc")
    masked = [cp.mask_key(k) for k in ("k1-aaaaaaaa", "k2-bbbbbbbb", "k3-cccccccc")]
    assert cp.peek(ITEM, 10 ** 30) == masked
    assert cp.peek(ITEM, -10 ** 30) == masked[:1]
    assert cp.stats(ITEM, sample=10 ** 30)["sample"] == masked
    assert cp.stats(ITEM, sample=-10 ** 30)["sample"] == []


# ------------------------------------------------------- two host processes --

DRAWER = """
import json, sys, time
sys.path[:0] = sys.argv[3:]
import paths
paths.set_base_dir(sys.argv[1])
from app import cardpool
print("ready", flush=True)
sys.stdin.readline()
mine, i = [], 0
while True:
    r = cardpool.pop("888888", 1 + i % 3, buyer=sys.argv[2])
    if not r["ok"]:
        if r["left"] == 0:
            break
        r = cardpool.pop("888888", 1, buyer=sys.argv[2])
        if not r["ok"]:
            break
    mine.extend(r["keys"])
    i += 1
    time.sleep(0.0005)  # lets the other process in between draws as well as during them
print(json.dumps(mine), flush=True)
"""


def spawn(code, base, *args):
    import_paths = [str(pathlib.Path(cp.__file__).parent.parent), str(pathlib.Path(paths.__file__).parent)]
    env = dict(os.environ, STALLHAND_LOG_QUIET="1")
    env.pop("STALLHAND_LOG_FILE", None)
    return subprocess.Popen([sys.executable, "-c", code, str(base), *args, *import_paths], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_two_processes_draw_every_key_exactly_once(base):
    item = "888888"
    keys = [f"twin-{i:04d}" for i in range(600)]
    cp.add(item, "\n".join(keys))
    children = [spawn(DRAWER, base, f"p{n}") for n in range(2)]
    try:
        for child in children:
            assert child.stdout.readline() == b"ready\n"
        for child in children:  # both start drawing at once
            child.stdin.write(b"go\n")
            child.stdin.flush()
        outs = [child.communicate(timeout=120) for child in children]
    finally:
        for child in children:
            child.kill()
            child.wait()
    for child, (out, err) in zip(children, outs):
        assert child.returncode == 0, err.decode(errors="replace")
        assert b"Error" not in err
    drawn = [json.loads(out) for out, _ in outs]
    assert sorted(drawn[0] + drawn[1]) == keys
    text = card(base, item).read_text(encoding="utf-8")
    d = json.loads(text)  # whole: no stray bytes of the other writer
    assert d["keys"] == [] and sorted(sent_keys(d)) == keys
    assert sorted(k for u in d["used"] for k in [u["key"]] if u["buyer"] == "p0") == sorted(drawn[0])
    assert sorted(p.name for p in card(base, item).parent.iterdir()) == [f"{item}.json"]


HOLDER = """
import sys
sys.path[:0] = sys.argv[2:]
import paths
paths.set_base_dir(sys.argv[1])
from app import cardpool
with cardpool._LOCK:
    print("holding", flush=True)
    sys.stdin.readline()
"""


def test_a_stock_held_by_another_process_is_waited_for_then_refused(base, monkeypatch):
    cp.add(ITEM, "k1,k2")
    holder = spawn(HOLDER, base)
    try:
        assert holder.stdout.readline() == b"holding\n"
        result = []
        t = threading.Thread(target=lambda: result.append(cp.pop(ITEM)))
        t.start()
        t.join(0.3)
        assert t.is_alive()  # waits for the other process's hold
        holder.stdin.write(b"done\n")
        holder.stdin.flush()
        t.join(30)
        assert result and result[0]["ok"] is True and result[0]["keys"] == ["k1"]
    finally:
        holder.kill()
        holder.wait()
    assert cp.stats(ITEM)["left"] == 1


# ------------------------------------------------------------- crash safety --

CHILD = """
import sys
sys.path[:0] = sys.argv[2:]
import paths
paths.set_base_dir(sys.argv[1])
from app import cardpool
print("ready", flush=True)
i = 0
while cardpool.pop("777777", 1 + i % 3, buyer="crash")["ok"]:
    i += 1
"""


def test_a_killed_draw_never_loses_or_duplicates_a_key(base):
    item = "777777"
    keys = [f"crash-{i:05d}" for i in range(4000)]
    cp.add(item, "\n".join(keys))
    import_paths = [str(pathlib.Path(cp.__file__).parent.parent), str(pathlib.Path(paths.__file__).parent)]
    env = dict(os.environ, STALLHAND_LOG_QUIET="1")
    env.pop("STALLHAND_LOG_FILE", None)
    rng = random.Random(9)
    for _ in range(20):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(base), *import_paths], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert child.stdout.readline() == b"ready\n"
        threading.Event().wait(rng.uniform(0.0, 0.04))
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        d = cp._load(item)
        assert "corrupt" not in d
        stock, sent = d["keys"], sent_keys(d)
        assert len(stock) + len(sent) == len(keys) and set(stock) | set(sent) == set(keys)
        assert sent == keys[:len(sent)] and stock == keys[len(sent):]  # first in, first out
    assert 0 < len(sent) < len(keys)
