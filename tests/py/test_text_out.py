"""Text handed in comes back out unchanged, lone surrogates included: the
functions that return a text built from their argument carry it through as
the toolkit's one rule does, never raising UnicodeDecodeError on the way out."""
import pytest

from app import market_apis as ma
from app import proto_utils as pu

TEXTS = ["abc", "\ud800", "x\udc80y", "店铺\udfff"]


@pytest.mark.parametrize("text", TEXTS)
def test_device_id_ends_with_the_user_id_as_given(text):
    assert pu.generate_device_id(text).endswith("-" + text)


@pytest.mark.parametrize("text", TEXTS)
def test_an_unknown_item_status_comes_back_as_given(text):
    assert ma.normalize_item_status(text) == text
