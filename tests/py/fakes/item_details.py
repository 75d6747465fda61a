"""The marketplace's item detail ("mtop.taobao.idle.pc.detail") as a service of
the fake gateway, scripted per item id, recording the cookie of every request
so that a test sees which account's client fetched which item.

    details = install(market)              # mounts the handler on a FakeMarket
    details.items["123456789"] = {...}     # the data answered for that id
    details.failures["987654321"] = "FAIL_BIZ_ITEM_NOT_FOUND::商品不存在"
    details.delay = 0.05                   # real seconds before each answer
    details.seen                           # [(item id, cookie header)] in order

An id with neither a detail nor a failure is answered as not found.
Standard library only.
"""
import threading

try:
    from fakes.gateway import data_of, ret, success
except ImportError:  # imported as a sibling module
    from gateway import data_of, ret, success

DETAIL_API = "mtop.taobao.idle.pc.detail"
NOT_FOUND = "FAIL_BIZ_ITEM_NOT_FOUND::商品不存在"


class ItemDetails:
    def __init__(self):
        self._lock = threading.Lock()
        self.items = {}
        self.failures = {}
        self.delay = 0.0
        self.seen = []

    def handler(self, rec):
        item_id = str(data_of(rec).get("itemId", ""))
        with self._lock:
            self.seen.append((item_id, rec.header("cookie", "")))
            detail = self.items.get(item_id)
            failure = self.failures.get(item_id)
            delay = self.delay
        if failure is not None or detail is None:
            return ret(failure or NOT_FOUND, delay=delay)
        return success(detail, delay=delay)

    def cookies_for(self, item_id):
        with self._lock:
            return [cookie for seen_id, cookie in self.seen if seen_id == item_id]


def install(market, details=None):
    details = details if details is not None else ItemDetails()
    market.route(DETAIL_API, details.handler)
    return details
