"""The seller's delivery service fake itself: replies as scripted, requests as sent."""
import http.client
import json
import urllib.error
import urllib.request

import pytest

from fakes.delivery_service import DeliveryService, dropped, json_reply, text


def post(url, body: bytes, timeout=5.0):
    req = urllib.request.Request(url, data=body, method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.status, r.headers.get("Content-Type"), r.read()


def test_records_and_answers_in_script_order():
    with DeliveryService() as svc:
        svc.script(json_reply({"card": "卡-1"}), text("码", charset="gbk"), text("last"))
        body = json.dumps({"item_id": "1", "buyer_id": "b", "order_id": "", "units": 2}).encode()
        assert post(svc.url("/get?token=t"), body) == (200, "application/json", '{"card": "卡-1"}'.encode())
        assert post(svc.url(), b"x")[2] == "码".encode("gbk")
        assert post(svc.url(), b"y")[2] == b"last"
        assert post(svc.url(), b"z")[2] == b"last"
        reqs = svc.requests()
        assert [r.method for r in reqs] == ["POST"] * 4
        assert reqs[0].path == "/get?token=t"
        assert reqs[0].body == body and reqs[0].json()["units"] == 2
        assert reqs[0].header("content-type") == "application/json"


def test_status_delay_and_drop():
    with DeliveryService() as svc:
        svc.answer(text("boom", status=500))
        with pytest.raises(urllib.error.HTTPError) as e:
            post(svc.url(), b"{}")
        assert e.value.code == 500
        svc.answer(text("late", delay=2.0))
        with pytest.raises(OSError):
            post(svc.url(), b"{}", timeout=0.3)
        svc.answer(dropped())
        with pytest.raises((http.client.RemoteDisconnected, ConnectionError, urllib.error.URLError)):
            post(svc.url(), b"{}")
        assert len(svc.requests()) == 3
