"""pytest fixtures around the fake IM gateway; import them into a test module:

    from fakes.im_fixtures import im_server, im_market  # noqa: F401
"""
import pytest

from fakes.im_server import FakeImServer
from fakes.market import FakeMarket


@pytest.fixture
def im_server(monkeypatch):
    """A fresh fake IM gateway, the client's settings pointing at it."""
    with FakeImServer() as fake:
        for name, value in fake.client_env().items():
            monkeypatch.setenv(name, value)
        monkeypatch.delenv("STALLHAND_EXTRA_CA_FILE", raising=False)
        yield fake


@pytest.fixture
def im_market(monkeypatch):
    """(gateway, IM) fakes side by side: the gateway issues IM tokens and the IM
    fake accepts only those; the settings point at both."""
    with FakeMarket() as market, FakeImServer() as im:
        im.serve_tokens(market)
        for name, value in im.client_env(market.client_env()).items():
            monkeypatch.setenv(name, value)
        monkeypatch.delenv("STALLHAND_EXTRA_CA_FILE", raising=False)
        yield market, im
