"""Two seller accounts, "A" and "B", for the listing engine's cases that
fetch item details: a client per account on the fake gateway, the details
fake, and an engine over a local item list whose provider answers those
clients (named "名A", "名B"; an unknown account gets no client).

The app modules are imported when a fixture or `make` runs, so a test
module may import this one before its interpreter's clock is set."""
import pytest

COOKIE_A = "unb=2200A; _m_h5_tk=tokA_1700000000000; cookie2=ca"
COOKIE_B = "unb=2200B; _m_h5_tk=tokB_1700000000000; cookie2=cb"


@pytest.fixture
def details(market):
    from fakes import item_details

    return item_details.install(market)


@pytest.fixture
def clients(market):
    from app import market_apis as ma

    return {"A": ma.MarketApis(COOKIE_A), "B": ma.MarketApis(COOKIE_B)}


def make(items, clients=None):
    """(lister, store) over a store whose local list is `items`."""
    from app import lister as L
    from config_store import ConfigStore

    store = ConfigStore({"listing": {"my_items": items}})
    lister = L.Lister(store)
    if clients is not None:
        lister.attach_client_provider(lambda a: (clients[a], f"名{a}") if a in clients else (None, ""))
    return lister, store
