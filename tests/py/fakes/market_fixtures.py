"""pytest fixtures around the fake marketplace; import them into a test module:

    from fakes.market_fixtures import market, market_server  # noqa: F401
"""
import pytest

from fakes.market import FakeMarket


@pytest.fixture(scope="module")
def market_server():
    with FakeMarket() as fake:
        yield fake


@pytest.fixture
def market(market_server, monkeypatch):
    """The module's fake, reset, with the client's settings pointing at it.

    The settings are read when a client is built, so build clients inside the
    test (after this fixture)."""
    market_server.reset()
    for name, value in market_server.client_env().items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("STALLHAND_EXTRA_CA_FILE", raising=False)
    yield market_server
    market_server.reset()
