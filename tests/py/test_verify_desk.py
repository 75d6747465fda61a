"""app.verify_desk's control without a browser run: the fresh status, the
refusals of start, cancel with nothing running, the status setter, the
module-wide instance, the browser search on this platform and the risk
notice's label."""
import os
import stat

import pytest

from app import verify_desk as vd
import notifier


class Hub:
    """The host's hub as far as start asks it: no account is known."""

    def get_account(self, account_id):
        return None


@pytest.fixture
def no_browser(monkeypatch, tmp_path):
    monkeypatch.delenv("STALLHAND_BROWSER", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))


def executable(path, mode=0o755):
    path.write_text("#!/bin/sh\n")
    path.chmod(mode)
    return str(path)


def test_a_fresh_desk_and_its_constants(tmp_path):
    desk = vd.VerifyDesk(None, None, tmp_path)
    status = desk.status()
    assert {k: status[k] for k in ("stage", "message", "account_id", "started_at", "finished_at", "busy")} == {
        "stage": "idle", "message": "未开始", "account_id": "", "started_at": 0.0, "finished_at": 0.0,
        "busy": False}
    assert list(status) == ["stage", "message", "account_id", "started_at", "finished_at", "busy", "edge"]
    assert desk.base_dir == str(tmp_path) and desk.config is None and desk.hub is None
    assert list(vd._STAGES) == ["idle", "launching", "waiting", "need_login", "captured", "done", "timeout",
                                "error", "cancelled"]
    assert vd.VERIFY_TIMEOUT == 300 and vd.POLL_INTERVAL == 2.0 and len(vd.LOGIN_URL_HINTS) == 6
    assert vd.MSG_WAIT == "请在那个浏览器窗口里完成滑块验证…（本窗口请勿关闭）"


def test_start_refusals_change_nothing(tmp_path, monkeypatch, no_browser):
    desk = vd.VerifyDesk(None, Hub(), str(tmp_path))
    assert desk.start("a") == {"ok": False, "error": vd.ERR_NO_EDGE}
    assert desk.status()["edge"] is False
    monkeypatch.setenv("STALLHAND_BROWSER", executable(tmp_path / "browser"))
    assert desk.status()["edge"] is True
    assert desk.start("nobody") == {"ok": False, "error": "账号不存在"}
    assert vd.VerifyDesk(None, None, tmp_path).start("a") == {"ok": False, "error": "账号不存在"}
    assert desk.status()["stage"] == "idle" and desk.status()["account_id"] == ""


def test_find_edge_takes_the_named_file_then_the_search_path(tmp_path, monkeypatch, no_browser):
    assert vd.find_edge() == ""
    on_path = executable(tmp_path / "chromium")
    assert vd.find_edge() == on_path
    executable(tmp_path / "microsoft-edge")
    assert vd.find_edge() == str(tmp_path / "microsoft-edge")
    monkeypatch.setenv("STALLHAND_BROWSER", executable(tmp_path / "not-runnable", 0o644))
    assert vd.find_edge() == str(tmp_path / "microsoft-edge")
    monkeypatch.setenv("STALLHAND_BROWSER", str(tmp_path))  # a folder is no browser
    assert vd.find_edge() == str(tmp_path / "microsoft-edge")
    named = executable(tmp_path / "named")
    monkeypatch.setenv("STALLHAND_BROWSER", named)
    assert vd.find_edge() == named


def test_cancel_with_nothing_running_and_the_setter(tmp_path):
    desk = vd.VerifyDesk(None, None, tmp_path)
    desk._set("done", finished_at=12.5)
    assert desk.cancel() == {"ok": True}
    status = desk.status()
    assert (status["stage"], status["message"], status["finished_at"]) == ("cancelled", "已取消", 12.5)
    desk._set("odd-stage")
    assert desk.status()["message"] == "odd-stage"
    desk._set("error", "自己的话", account_id="x")
    assert (desk.status()["message"], desk.status()["account_id"]) == ("自己的话", "x")
    desk._set("error")
    assert desk.status()["message"] == "处理失败"
    desk._kill_browser()  # nothing to end


def test_the_module_wide_desk_is_the_latest(tmp_path):
    first = vd.init_verify_desk({}, None, tmp_path)
    assert vd.get_verify_desk() is first and vd._guard is first
    second = vd.init_verify_desk({}, None, tmp_path)
    assert vd.get_verify_desk() is second


def test_risk_notice_label(tmp_path):
    class Client:
        def _label(self):
            return "昵称"

    class Ctx:
        name = "店A"
        client = None

    notifier.reset()
    desk = vd.VerifyDesk(None, None, tmp_path)
    desk._fail_notify(Ctx(), "细节")
    ctx = Ctx()
    ctx.client = Client()
    desk._fail_notify(ctx, "再一次")
    assert notifier.of("risk") == [("店A", "自动处理未成功：细节"), ("昵称", "自动处理未成功：再一次")]
    notifier.fail_calls = True
    with pytest.raises(RuntimeError, match="notifier unavailable"):
        desk._fail_notify(ctx, "x")
    notifier.reset()


class AskedHub:
    """Records the ids start hands over; raises what it is told to."""

    def __init__(self, error=None):
        self.asked, self.error = [], error

    def get_account(self, account_id):
        self.asked.append(account_id)
        if self.error is not None:
            raise self.error
        return None


class Id(str):
    pass


@pytest.mark.parametrize("account_id", ["a", "lone \udc80 surrogate", Id("sub"), 7])
def test_start_hands_the_account_id_to_the_hub_unchanged(tmp_path, monkeypatch, account_id):
    monkeypatch.setenv("STALLHAND_BROWSER", executable(tmp_path / "browser"))
    hub = AskedHub()
    assert vd.VerifyDesk(None, hub, str(tmp_path)).start(account_id) == {"ok": False, "error": "账号不存在"}
    assert len(hub.asked) == 1 and hub.asked[0] is account_id


@pytest.mark.parametrize("error", [KeyError("a"), ValueError("hub down")])
def test_a_failing_hub_lookup_keeps_the_hosts_exception(tmp_path, monkeypatch, error):
    monkeypatch.setenv("STALLHAND_BROWSER", executable(tmp_path / "browser"))
    desk = vd.VerifyDesk(None, AskedHub(error), str(tmp_path))
    with pytest.raises(type(error)) as caught:
        desk.start("a")
    assert caught.value is error
    assert desk.status()["busy"] is False


@pytest.mark.parametrize("start", [0, -1, 65536, 70000])
def test_pick_port_refuses_ports_outside_the_tcp_range(start):
    with pytest.raises(ValueError):
        vd.VerifyDesk._pick_port(start)


def test_pick_port_stays_inside_the_tcp_range():
    assert 65530 <= vd.VerifyDesk._pick_port(65530) <= 65535
