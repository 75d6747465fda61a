"""Every binding that is handed the host's client object takes it one way: a
MarketApis, None where none is allowed, anything else the host's TypeError
naming the type expected and the one given (never pybind11's cast error)."""
import pytest

from app import lister as L
from app import reviewer as rv
from config_store import ConfigStore

# name, call(lister, reviewer, value), whether None is allowed
CALLS = [
    ("Lister.get_location", lambda l, r, v: l.get_location("a", v), True),
    ("Lister.build_payload", lambda l, r, v: l.build_payload({"title": "x"}, v), True),
    ("Lister.recommend_category", lambda l, r, v: l.recommend_category("x", [], "", v), True),
    ("Lister.ensure_category", lambda l, r, v: l.ensure_category({"title": "x"}, [], "", v), True),
    ("Lister.upload_images", lambda l, r, v: l.upload_images([], v), True),
    ("Reviewer.attach_apis", lambda l, r, v: r.attach_apis(v), True),
    ("Reviewer._guess_order_id", lambda l, r, v: r._guess_order_id(v, "1"), False),
]


@pytest.fixture
def pair():
    return L.Lister(ConfigStore({"listing": {"enabled": False}})), rv.Reviewer(ConfigStore({}))


@pytest.mark.parametrize("name,call,none_allowed", CALLS, ids=[c[0] for c in CALLS])
@pytest.mark.parametrize("value,type_name", [("not a client", "str"), (42, "int"), (object(), "object")])
def test_a_wrong_client_is_a_type_error_naming_both_types(pair, name, call, none_allowed, value, type_name):
    expected = "apis must be a MarketApis" + (" or None" if none_allowed else "") + ", not " + type_name
    with pytest.raises(TypeError) as caught:
        call(*pair, value)
    assert str(caught.value) == expected


@pytest.mark.parametrize("name,call,none_allowed", [c for c in CALLS if not c[2]], ids=[c[0] for c in CALLS if not c[2]])
def test_none_is_refused_where_a_client_is_required(pair, name, call, none_allowed):
    with pytest.raises(TypeError, match="^apis must be a MarketApis, not NoneType$"):
        call(*pair, None)
