"""pytest fixtures around the loopback fakes, loaded for every test module
through `pytest_plugins` in conftest.py:

- `market_server`: one `FakeMarket` per test module;
- `market`: that fake, reset, with the client's settings pointing at it;
- `im_server`: a fresh fake IM gateway, the settings pointing at it;
- `im_market`: (gateway, IM) fakes side by side over TLS and wss with the
  run's test CA (`fakes.test_ca`, trusted through STALLHAND_EXTRA_CA_FILE),
  as the client always speaks to the marketplace, the gateway issuing the IM
  tokens that the IM fake accepts; the end-to-end tests run on it;
- plain HTTP and ws:// stay for `market` and `im_server`, whose tests are
  about the requests and answers themselves, not the transport, and for
  `plain_im_market`, for cases whose other peers speak plain HTTP (a scripted
  browser) or whose clock runs so fast that a handshake's real time breaks
  their timings;
- `uploads`: a picture store answering uploads on `market`'s upload host;
- `base_dir`: the host's base directory pointed at a fresh temporary folder
  for the test (a shipper keeps its delivery record there).

The settings are read when a client is built, so build clients inside the
test (after these fixtures).
"""
import pytest

from fakes import test_ca, upload
from fakes.im_server import FakeImServer
from fakes.market import FakeMarket


def _point_at(monkeypatch, env):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    monkeypatch.delenv("STALLHAND_EXTRA_CA_FILE", raising=False)


@pytest.fixture(scope="module")
def market_server():
    with FakeMarket() as fake:
        yield fake


@pytest.fixture
def market(market_server, monkeypatch):
    """The module's fake marketplace, reset, the client's settings pointing at it."""
    market_server.reset()
    _point_at(monkeypatch, market_server.client_env())
    yield market_server
    market_server.reset()


@pytest.fixture
def im_server(monkeypatch):
    """A fresh fake IM gateway, the client's settings pointing at it."""
    with FakeImServer() as fake:
        _point_at(monkeypatch, fake.client_env())
        yield fake
        assert fake.violations == [], "the client sent frames the IM service refuses"


def _im_market(monkeypatch, tls):
    with FakeMarket(tls=tls) as market, FakeImServer(tls=tls) as im:
        im.serve_tokens(market)
        _point_at(monkeypatch, im.client_env(market.client_env()))
        if tls:
            monkeypatch.setenv("STALLHAND_EXTRA_CA_FILE", tls.ca)
        yield market, im
        assert im.violations == [], "the client sent frames the IM service refuses"


@pytest.fixture
def im_market(monkeypatch):
    """(gateway, IM) fakes side by side over TLS and wss with the run's test CA:
    the gateway issues IM tokens and the IM fake accepts only those; the
    settings point at both."""
    yield from _im_market(monkeypatch, test_ca.ensure(test_ca.folder()))


@pytest.fixture
def plain_im_market(monkeypatch):
    """The same over plain HTTP and ws://: for a test whose other peers (a
    scripted browser) speak plain HTTP, or whose fast clock turns a TLS
    handshake's real time into seconds its timings cannot absorb."""
    yield from _im_market(monkeypatch, None)


@pytest.fixture
def uploads(market):
    """A picture store on the fake marketplace's upload host."""
    service = upload.UploadService()
    market.upload.route(upload.UPLOAD_PATH, service)
    return service


@pytest.fixture
def base_dir(tmp_path):
    import paths
    paths.set_base_dir(tmp_path)
    yield tmp_path
    paths.set_base_dir(None)
