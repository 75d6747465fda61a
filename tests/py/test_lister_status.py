"""Lister.status against the fake configuration store: the key order, the
switches and template count, and the defaults' conversions."""
import pytest

from app import lister as L
from config_store import ConfigStore

KEYS = ["enabled", "dry_run", "templates", "tasks", "queued", "running", "ok", "fail", "alive", "delivery_modes",
        "stuff_status", "defaults"]


def status_of(**section):
    return L.Lister(ConfigStore({"listing": section} if section else {})).status()


def test_status_of_a_fresh_lister():
    s = status_of()
    assert list(s) == KEYS
    assert s == {"enabled": False, "dry_run": True, "templates": 0, "tasks": 0, "queued": 0, "running": [], "ok": 0,
                 "fail": 0, "alive": False, "delivery_modes": ["包邮", "按距离计费", "一口价", "无需邮寄"],
                 "stuff_status": dict(L.STUFF_STATUS),
                 "defaults": {"delivery": "无需邮寄", "postage": 0, "can_self_pickup": True, "stuff_status": 100,
                              "default_stock": 1}}
    assert list(s["defaults"]) == ["delivery", "postage", "can_self_pickup", "stuff_status", "default_stock"]


def test_returned_stuff_status_is_a_copy():
    lister = L.Lister(ConfigStore())
    lister.status()["stuff_status"]["全新"] = 0
    assert lister.status()["stuff_status"]["全新"] == 100 and L.STUFF_STATUS["全新"] == 100


@pytest.mark.parametrize("section, defaults", [
    ({"stuff_status": "95", "default_stock": 3.9}, {"stuff_status": 95, "default_stock": 3}),
    ({"stuff_status": " -5 ", "default_stock": True}, {"stuff_status": -5, "default_stock": 1}),
    ({"stuff_status": 0, "default_stock": ""}, {"stuff_status": 100, "default_stock": 1}),
    ({"stuff_status": None, "default_stock": 0.0}, {"stuff_status": 100, "default_stock": 1}),
    ({"can_self_pickup": 0, "postage": "8", "delivery": "包邮"}, {"can_self_pickup": False, "postage": "8",
                                                                 "delivery": "包邮"}),
])
def test_defaults_conversions(section, defaults):
    got = status_of(**section)["defaults"]
    assert {k: got[k] for k in defaults} == defaults


@pytest.mark.parametrize("section, exc", [
    ({"stuff_status": "3.5"}, ValueError),
    ({"default_stock": float("inf")}, OverflowError),
    ({"default_stock": [1]}, TypeError),
])
def test_defaults_that_are_no_whole_number_reach_the_caller(section, exc):
    with pytest.raises(exc):
        status_of(**section)


def test_switches_and_templates():
    s = status_of(enabled=True, dry_run=False, templates=[{"title": "a"}, {}, "x"])
    assert (s["enabled"], s["dry_run"], s["templates"]) == (True, False, 3)
