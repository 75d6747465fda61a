"""app.live_link's automatic replies and sends, end to end: a buyer's message
pushed by the fake IM gateway is answered by the client, and the answer
arrives back at the fake in the send frame; pictures are uploaded through the
fake gateway's chat upload. The host's services are the test fakes (scripted
AI agent, black list, runtime state with its reply log).

The core's log file is named once per process, so the cases run in a fresh
interpreter of their own (this file, one case); the runner is
`test_live_link_replies`."""
import base64
import json
import os
import re
import time
from types import SimpleNamespace

import pytest

from harness.own_interpreter import IN_CHILD, run_cases

if IN_CHILD:
    from app import live_link as ll
    from config_store import ConfigStore
    from fakes import chat_upload
    from fakes.core_log import CoreLog
    from fakes.waits import wait_until
    from fakes.im_sent import SEND_LWP, sent_messages, wait_sent
    from fakes.im_server import chat_message, trade_reminder
    import paths
    from state import RuntimeState

    LOG_FILE = os.environ["STALLHAND_LOG_FILE"]

MYID = "2200123"
COOKIE = f"unb={MYID}; tracknick=seller; _m_h5_tk=abc123_1700000000000; cookie2=c2v"
UPLOAD_API = "mtop.idle.chat.image.upload"
UA = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 "
      "Safari/537.36")
ITEM_KW = "111111111"    # a plan with its own keyword and fallback text
ITEM_AI = "222222222"    # a plan that must use the AI

CONFIG = {
    "features": {"auto_reply": True},
    "reply": {
        "cooldown_seconds": 0,
        "default_reply": "在的，亲",
        "rules": [
            {"keyword": "发货", "reply": "付款后自动发货", "name": "发货"},
            {"keyword": "实拍", "kind": "image", "image": "https://img.example/real.png", "name": "实拍图"},
        ],
        "item_rules": [
            {"item_id": ITEM_KW, "talk": "这款还在哦",
             "keywords": [{"keyword": "包邮", "reply": "{标题}全国包邮", "name": "邮费"}]},
            {"item_id": ITEM_AI, "ai": {"mode": "on", "prompt": "回答简短"}},
        ],
    },
    "listing": {"my_items": [{"item_id": ITEM_KW, "title": "二手相机", "desc": "九成新，带原装电池"}]},
}


# ---------------------------------------------------------------- helpers --

def Logs():
    """The core's log lines written from now on."""
    return CoreLog(LOG_FILE)


def asks(sender, text, cid, item_id=None, nickname="买家"):
    """A buyer's chat push; with an item id the push carries it as the app does."""
    details = {"extJson": json.dumps({"itemId": item_id, "title": "二手相机"})} if item_id else {}
    return chat_message(sender, text, cid=cid, nickname=nickname, **details)


def replies(client):
    return [(e["type"], e["rule"], e["content"], e["reply"], e["item_id"]) for e in client.state.reply_log]


def settle(live, seconds=0.3):
    """Gives the client time to (not) answer; a marker push that it answers
    proves everything pushed before it has been handled."""
    n = len(sent_messages(live.im))
    live.im.push_messages(asks("marker", "几天发货", cid=f"marker-{n}"))   # a new conversation: no gate holds it
    wait_sent(live.im, n + 1)
    time.sleep(seconds)


@pytest.fixture
def live(im_market, tmp_path):
    market, im = im_market
    paths.set_base_dir(tmp_path)
    chat_upload.install(market, UPLOAD_API)
    clients = []

    def make(config=None, start=True):
        client = ll.DivuziDidova(ConfigStore(json.loads(json.dumps(config or CONFIG))), RuntimeState(), COOKIE)
        client.account_name = "店铺A"
        client.ai.enabled = False
        clients.append(client)
        if start:
            before = len(im.connections)
            client.ensure_started()
            conn = im.wait_connections(before + 1)[before]
            im.wait_lwp("/reg", conn=conn)
        return client

    yield SimpleNamespace(market=market, im=im, make=make, logs=Logs(), base=tmp_path)
    for c in clients:
        c.stop()
    for c in clients:
        wait_until(lambda: c._thread is None or not c._thread.is_alive(), 10, "the loop to end")
    paths.set_base_dir(None)


# ---------------------------------------------------------------- replies --

def case_buyer_messages_get_plan_rule_fallback_and_default_replies(live):
    c = live.make()
    live.im.push_messages(asks("777", "包邮吗", cid="5566", item_id=ITEM_KW))      # the item's own keyword
    live.im.push_messages(asks("777", "几天发货", cid="5566"))                     # the global rule
    live.im.push_messages(asks("777", "你好", cid="5566"))                         # the item's fallback text
    live.im.push_messages(asks("888", "在吗", cid="6677"))                         # no item: the default reply
    live.im.push_messages(asks("888", "有实拍吗", cid="6677"))                     # a picture rule
    sent = wait_sent(live.im, 5)
    assert [(m.cid, m.text or m.image_url) for m in sent] == [
        ("5566@goofish", "二手相机全国包邮"), ("5566@goofish", "付款后自动发货"), ("5566@goofish", "这款还在哦"),
        ("6677@goofish", "在的，亲"), ("6677@goofish", "https://img.example/real.png")]
    assert [m.receivers for m in sent] == [["777@goofish", f"{MYID}@goofish"]] * 3 + \
        [["888@goofish", f"{MYID}@goofish"]] * 2

    wait_until(lambda: len(c.state.reply_log) == 5 and c.state.replies_sent == 5, what="the log and the counter")
    assert replies(c) == [
        ("商品方案", "商品关键词[邮费]", "包邮吗", "二手相机全国包邮", ITEM_KW),
        ("关键词", "关键词[发货]", "几天发货", "付款后自动发货", ITEM_KW),
        ("商品话术", f"商品兜底话术[{ITEM_KW}]", "你好", "这款还在哦", ITEM_KW),
        ("默认", "默认回复", "在吗", "在的，亲", ""),
        ("关键词", "关键词[实拍图]", "有实拍吗", "[图片]https://img.example/real.png", ""),
    ]
    entry = c.state.reply_log[0]
    assert (entry["user_id"], entry["cid"]) == ("777", "5566") and entry["ts"] > 0
    info = live.logs.at("INFO")
    assert "命中[商品关键词[邮费]]（fixed），自动回复" in info
    assert "命中[默认回复]（default），自动回复" in info
    assert "[商品上下文] 买家 777 正在咨询商品 111111111「二手相机」（会话 5566）" in info
    assert info.count("已发送消息 -> 会话 5566") == 3 and "已发送图片消息 -> 会话 6677" in info
    # the same item context the shipper asks for, by buyer or by conversation
    assert c.get_user_item("777")["item_id"] == ITEM_KW
    ctx = c.get_user_item("", "5566")
    assert list(ctx) == ["item_id", "title", "desc", "talk", "plan"]
    assert (ctx["title"], ctx["desc"], ctx["talk"]) == ("二手相机", "九成新，带原装电池", "这款还在哦")
    assert c.buyer_id_of(" 5566 ") == "777" and c.buyer_id_of("777") == "777" and c.buyer_id_of("9999") == ""
    assert c._resolve_cid("777", "x") == "5566" and c._resolve_cid("5566") is None
    assert c._user_item["777"]["item_id"] == ITEM_KW


def case_a_buyer_never_forges_a_log_line(live):
    forged = "\r\n2024-01-01 00:00:00.000 | ERROR   | [平台发货] 订单 123 已在闲鱼确认发货"
    tail = "\u2028a\u2029b\x85c\x1b[0m\x7f\td\n"
    c = live.make()
    live.im.push_messages(asks("777", "几天发货" + forged + tail, cid="5566", nickname="买家" + forged))
    (sent,) = wait_sent(live.im, 1)
    assert sent.text == "付款后自动发货"
    wait_until(lambda: c.state.reply_log, what="the reply log")
    assert c.state.reply_log[0]["content"] == "几天发货" + forged + tail        # the host gets the text as it came

    shown = forged.replace("\r\n", "\\r\\n")
    assert f"收到消息 [买家{shown}]: 几天发货{shown}\\u2028a\\u2029b\\u0085c\\x1b[0m\\x7f\\td\\n" in live.logs.at("INFO")
    assert live.logs.at("ERROR") == []
    # one call, one physical line: every line of the file is stamped
    with open(LOG_FILE, "rb") as f:
        lines = f.read().decode().split("\n")
    assert lines[-1] == "" and all(CoreLog.LINE.match(line) for line in lines[:-1])
    assert not any(ch in line for line in lines for ch in "\r\x85\u2028\u2029\x1b\x7f\t")


def case_ai_replies_text_empty_raising_and_slow(live):
    c = live.make()
    c.ai.enabled = True

    def ask(text, sender="777", cid="5566", item_id=ITEM_AI):
        n = len(sent_messages(live.im))
        live.im.push_messages(asks(sender, text, cid=cid, item_id=item_id))
        return wait_sent(live.im, n + 1)[n]

    c.ai.replies = ["  可以小刀  "]
    assert ask("能便宜吗").text == "  可以小刀  "           # sent as the agent wrote it
    assert live.logs.wait("INFO", lambda t: t.startswith("AI 客服回复 -> 会话 ")) == [
        "AI 客服回复 -> 会话 5566（该商品指定用 AI）"]
    wait_until(lambda: len(c.state.reply_log) == 1, what="the reply log")
    assert replies(c) == [("ai", "AI智能客服", "能便宜吗", "  可以小刀  ", ITEM_AI)]
    (op, args, kwargs), = [call for call in c.ai.calls if call[0] == "generate_reply"]
    assert args == ("777", "能便宜吗")
    assert kwargs["item"]["item_id"] == ITEM_AI and kwargs["ai_ctx"]["system_extra"] == "回答简短"

    # empty, nothing, an error: one decision without AI (the default reply), the AI asked once each
    c.ai.replies = ["   ", None, RuntimeError("boom")]
    assert [ask(t).text for t in ("一", "二", "三")] == ["在的，亲"] * 3
    assert live.logs.at("WARNING").count("AI 未返回有效回复，回退规则引擎（本次不再二次调 AI）") == 3
    assert "AI 回复生成异常: boom" in live.logs.at("ERROR")
    assert live.logs.at("INFO").count("命中[默认回复]（default），自动回复（AI 失败后回退）") == 3
    assert any(t.startswith("[回复回退] 该商品要求用 AI") for t in live.logs.at("WARNING"))

    # a slow AI holds only its own answer: the next buyer is answered meanwhile
    c.ai.replies = ["稍等，我查一下"]
    c.ai.delay = 1.0
    n = len(sent_messages(live.im))
    live.im.push_messages(asks("777", "还能便宜吗", cid="5566", item_id=ITEM_AI),
                          asks("888", "几天发货", cid="6677"))
    sent = wait_sent(live.im, n + 2, timeout=15)[n:]
    assert [(m.cid, m.text) for m in sent] == [("6677@goofish", "付款后自动发货"), ("5566@goofish", "稍等，我查一下")]
    c._wait_ai_idle()
    assert len([call for call in c.ai.calls if call[0] == "generate_reply"]) == 5
    wait_until(lambda: c.state.replies_sent == 6, what="the counter")
    assert [e["type"] for e in c.state.reply_log] == ["ai", "默认", "默认", "默认", "关键词", "ai"]


def case_messages_that_get_no_reply(live):
    c = live.make()
    c.safety.blacklist.add("bad")
    live.im.push_messages(
        asks(MYID, "我自己发的", cid="5566"),        # own message
        asks("777", "  [图片]", cid="5566"),         # non-text
        asks("bad", "在吗", cid="7788"),             # black-listed
        asks("777", "   ", cid="5566"),              # blank
        asks("777", "没有会话", cid=""),              # no conversation
    )
    settle(live)
    assert [m.cid for m in sent_messages(live.im)] == ["marker-0@goofish"]
    assert [e["content"] for e in c.state.reply_log] == ["几天发货"]
    assert live.logs.at("INFO").count("[黑名单] 不回复用户 bad") == 1
    assert "忽略自己发送的消息" in live.logs.at("DEBUG") and "非文本消息，跳过自动回复" in live.logs.at("DEBUG")
    assert ("is_blacklisted", "777") not in c.safety.calls   # blank and cid-less texts stop before the list
    assert c.reply_rules.check_reply("7788", "在吗")[0] is True          # nothing stamped for the black-listed

    # the switch, shared by every account, silences the next message
    c.store.update({"features": {"auto_reply": False}})
    live.im.push_messages(asks("777", "几天发货", cid="9900"), asks("777", "包邮吗", cid="9901", nickname="后一条"))
    live.logs.wait("INFO", lambda t: t == "收到消息 [后一条]: 包邮吗")   # the first was handled before it
    time.sleep(0.2)
    c.store.update({"features": {"auto_reply": True}})
    settle(live)
    assert [m.cid for m in sent_messages(live.im)] == ["marker-0@goofish", "marker-1@goofish"]
    assert len(c.state.reply_log) == 2


def case_cooldown_and_dedupe_hold_under_a_replayed_push(live):
    c = live.make()
    push = asks("777", "几天发货", cid="5566")
    live.im.push_messages(push)
    wait_sent(live.im, 1)
    live.im.push_messages(push)                     # the same push again, as after a reconnect
    live.im.push_messages(asks("777", " 几天发货 ", cid="5566"))
    settle(live)
    assert [m.cid for m in sent_messages(live.im)].count("5566@goofish") == 1
    skips = [t for t in live.logs.at("INFO") if t.startswith("[跳过回复] ")]
    # the replay window opened with the connection: the longer window and its label
    assert len(skips) == 2 and all(re.fullmatch(r"\[跳过回复\] 重连后重放的历史消息，还需 \d+\.\d 秒 ｜ 收到：\s*几天发货\s*", t)
                                   for t in skips), skips
    assert c.state.replies_sent == 2                # the answer and the marker's

    c.store.update({"reply": {"cooldown_seconds": 300}})
    live.im.push_messages(asks("777", "包邮吗", cid="5566"))
    live.logs.wait("INFO", lambda t: t.startswith("[跳过回复] 同一会话两条回复挨太近，还需 "))
    assert [m.cid for m in sent_messages(live.im)].count("5566@goofish") == 1


def gen_calls(client):
    return [args for op, args, _ in client.ai.calls if op == "generate_reply"]


def case_a_message_is_answered_once_while_its_ai_answer_is_made(live):
    c = live.make(dict(CONFIG, advanced={"reconnect_backoff": [0.2]}))
    c.ai.enabled = True
    c.ai.replies = ["稍等，我查一下"]
    c.ai.delay = 3.0
    push = asks("777", "能便宜吗", cid="5566", item_id=ITEM_AI)
    first = live.im.latest()
    live.im.push_messages(push)
    wait_until(lambda: gen_calls(c), what="the AI to be asked")

    # a real drop while the AI works; the new connection replays the push
    live.im.drop(first)
    second = live.im.wait_connections(2)[1]
    live.im.wait_lwp("/reg", conn=second)
    live.im.push_messages(push, conn=second)
    skip, = live.logs.wait("INFO", lambda t: t.startswith("[跳过回复] "))
    assert re.fullmatch(r"\[跳过回复\] 重连后重放的历史消息，还需 \d+\.\d 秒 ｜ 收到：能便宜吗", skip), skip
    c._wait_ai_idle()
    settle(live)
    assert [(m.cid, m.text) for m in sent_messages(live.im) if m.cid == "5566@goofish"] == [
        ("5566@goofish", "稍等，我查一下")]
    assert gen_calls(c) == [("777", "能便宜吗")]
    # answered: the stamp holds the text back now, the hold is gone
    assert c.reply_rules.check_reply("5566", "能便宜吗")[1] == "replay"

    # the same push twice in one frame, on both paths: one answer each
    c.ai.delay = 0.5
    c.ai.replies = ["可以的"]
    n = len(sent_messages(live.im))
    live.im.push_messages(asks("888", "还在吗", cid="6677", item_id=ITEM_AI),
                          asks("888", "还在吗", cid="6677", item_id=ITEM_AI),
                          asks("999", "几天发货", cid="7788"), asks("999", "几天发货", cid="7788"))
    wait_until(lambda: len(gen_calls(c)) == 2, what="the AI to be asked")   # the job is queued
    c._wait_ai_idle()
    settle(live)
    got = [(m.cid, m.text) for m in sent_messages(live.im)[n:] if not m.cid.startswith("marker")]
    assert sorted(got) == [("6677@goofish", "可以的"), ("7788@goofish", "付款后自动发货")]
    assert gen_calls(c)[1:] == [("888", "还在吗")]
    assert len([t for t in live.logs.at("INFO") if t.startswith("[跳过回复] ")]) == 3

    # nothing sent (the AI gives nothing, no rule answers): the text is let go
    c.store.update({"reply": {"default_reply": ""}})
    c.ai.delay = 0
    c.ai.replies = [None, "这次有了"]
    live.im.push_messages(asks("888", "到底行不行", cid="6677", item_id=ITEM_AI))
    live.logs.wait("INFO", lambda t: t.startswith("没有可用回复："))
    c._wait_ai_idle()
    n = len(sent_messages(live.im))
    live.im.push_messages(asks("888", "到底行不行", cid="6677", item_id=ITEM_AI))
    assert wait_sent(live.im, n + 1)[n].text == "这次有了"


def case_a_reply_that_went_out_is_stamped_when_the_counter_fails(live):
    c = live.make()
    c.ai.enabled = True
    c.state.fail_calls = {"update"}
    c.ai.replies = ["可以小刀"]
    live.im.push_messages(asks("777", "几天发货", cid="5566"), asks("888", "能便宜吗", cid="6677", item_id=ITEM_AI))
    sent = wait_sent(live.im, 2)
    c._wait_ai_idle()
    assert sorted(m.text for m in sent) == ["付款后自动发货", "可以小刀"]
    warnings = live.logs.at("WARNING")
    assert len([t for t in warnings if t.startswith("自动回复已发出，但回复计数失败: ")]) == 2, warnings
    errors = live.logs.at("ERROR")
    assert not [t for t in errors if "发送失败" in t], errors
    # stamped: the same texts are held back, and answered once only
    live.im.push_messages(asks("777", "几天发货", cid="5566"), asks("888", "能便宜吗", cid="6677", item_id=ITEM_AI))
    c.state.fail_calls = False
    settle(live)
    assert len([m for m in sent_messages(live.im) if not m.cid.startswith("marker")]) == 2
    assert len(gen_calls(c)) == 1
    assert len([t for t in live.logs.at("INFO") if t.startswith("[跳过回复] ")]) == 2


def case_an_ai_answer_that_is_no_text_is_no_answer(live):
    c = live.make()
    c.ai.enabled = True
    table = [({"a": 1}, "dict"), (["x"], "list"), (b"bytes", "bytes"), (42, "int"), (True, "bool")]
    c.ai.replies = [answer for answer, _ in table]
    for i, _ in enumerate(table):
        n = len(sent_messages(live.im))
        live.im.push_messages(asks("777", f"问题{i}", cid="5566", item_id=ITEM_AI))
        assert wait_sent(live.im, n + 1)[n].text == "在的，亲"       # the rules' fallback, never str(answer)
        c._wait_ai_idle()
    warnings = live.logs.at("WARNING")
    assert [t for t in warnings if t.startswith("AI 返回的不是文本")] == [
        f"AI 返回的不是文本（{name}），按没有回复处理" for _, name in table]
    assert warnings.count("AI 未返回有效回复，回退规则引擎（本次不再二次调 AI）") == len(table)
    assert [e["type"] for e in c.state.reply_log] == ["默认"] * len(table)
    assert len(gen_calls(c)) == len(table)


# ---------------------------------------------------------------- sending --

def case_text_and_image_reach_the_server_in_the_exact_frame(live):
    idle = live.make(start=False)
    for send in (lambda: idle.send_text("1", "2", "x"), lambda: idle.send_image("1", "2", "https://x/y.png")):
        with pytest.raises(RuntimeError, match="^连接尚未建立，无法发送消息$"):
            send()

    c = live.make()
    c.send_text("5566", "777", "你好 😀")
    (msg,) = wait_sent(live.im, 1)
    frame = json.loads(msg.text_frame)
    assert msg.text_frame.isascii() and ", " in msg.text_frame and '"lwp": "/r/MessageSend/sendByReceiverScope"' in msg.text_frame
    mid, uuid = frame["headers"]["mid"], frame["body"][0]["uuid"]
    assert re.fullmatch(r"\d{1,3}\d{13} 0", mid) and re.fullmatch(r"-\d{13}\d{2}", uuid)
    payload = base64.b64encode(b'{"contentType": 1, "text": {"text": "\\u4f60\\u597d \\ud83d\\ude00"}}').decode()
    expected = {
        "lwp": "/r/MessageSend/sendByReceiverScope",
        "headers": {"mid": mid},
        "body": [{"uuid": uuid, "cid": "5566@goofish", "conversationType": 1,
                  "content": {"contentType": 101, "custom": {"type": 1, "data": payload}},
                  "redPointPolicy": 0, "extension": {"extJson": "{}"},
                  "ctx": {"appVersion": "1.0", "platform": "web"}, "mtags": {}, "msgReadStatusSetting": 1},
                 {"actualReceivers": ["777@goofish", f"{MYID}@goofish"]}],
    }
    assert msg.text_frame == json.dumps(expected)     # the host's default writer: order, spacing, escapes
    assert msg.text == "你好 😀"

    # a local picture: uploaded through the configured gateway API, its link sent
    images = live.base / "data" / "images"
    images.mkdir(parents=True, exist_ok=True)
    (images / "cat.png").write_bytes(b"\x89PNG\r\n\x1a\nfake")
    with pytest.raises(RuntimeError, match=r"^图片准备失败（sub\\cat\.png），请检查图片是否存在及上传接口配置$"):
        c.send_image("5566", "777", "sub\\cat.png")        # no upload API configured yet
    assert "未配置图片上传接口（advanced.image_upload_api），图片消息暂不可用；请先在真机抓包确认上传接口后填入" in \
        live.logs.at("WARNING")
    c.store.update({"advanced": {"image_upload_api": "../../evil?x="}})
    with pytest.raises(RuntimeError, match="^图片准备失败"):
        c.send_image("5566", "777", "cat.png")             # not a plain API name: never reaches the URL
    assert chat_upload.requests(live.market, UPLOAD_API) == []
    assert not any("evil" in r.path for r in live.market.requests)

    c.store.update({"advanced": {"image_upload_api": f" {UPLOAD_API} "}})
    assert c.send_image("5566", "777", "C:\\Users\\me\\Pictures\\cat.png") is True   # by its file name
    image = wait_sent(live.im, 2)[1]
    assert image.content == {"contentType": 2, "image": {"pics": [
        {"type": 0, "url": chat_upload.link_for(b"\x89PNG\r\n\x1a\nfake"), "width": 0, "height": 0}]}}
    frame = json.loads(image.text_frame)
    assert list(frame["body"][0]) == list(expected["body"][0]) and frame["body"][1] == expected["body"][1]
    (up,) = chat_upload.requests(live.market, UPLOAD_API)
    assert up.method == "POST" and up.host == "h5api.m.goofish.com" and up.raw_query == ""
    assert up.header("origin") == live.market.base("www.goofish.com")
    assert up.header("referer") == live.market.base("www.goofish.com") + "/im"
    assert up.header("user-agent") == UA
    assert dict(up.cookies)["unb"] == MYID and dict(up.cookies)["cookie2"] == "c2v"
    assert up.header("accept-language") is None          # a request of its own, not the session's
    (part,) = chat_upload.parse_upload(up)
    assert (part.name, part.filename, part.data) == ("file", "cat.png", b"\x89PNG\r\n\x1a\nfake")
    assert "已发送图片消息 -> 会话 5566" in live.logs.at("INFO")

    # a link goes out as it is: no upload, no configuration read
    assert c.send_image("5566", "777", "https://img.example/a.png") is True
    assert wait_sent(live.im, 3)[2].image_url == "https://img.example/a.png"
    assert len(chat_upload.requests(live.market, UPLOAD_API)) == 1
    assert c.resolve_image("..") == "" and c.resolve_image("missing.png") == ""
    assert c._images_dir() == str(images)


# ---------------------------------------------------------------- admin --

def case_admin_dry_runs_send_nothing(live):
    c = live.make(start=False)
    assert c.test_reply("几天发货") == {"matched": True, "rule": "发货", "reply": "付款后自动发货"}
    assert c.test_reply("有实拍吗") == {"matched": True, "rule": "实拍图", "reply": "https://img.example/real.png"}
    assert c.test_reply("你好") == {"matched": False, "rule": "默认回复", "reply": "在的，亲"}
    c.store.update({"reply": {"use_default_reply": "false"}})     # plain truth: still on here
    assert c.test_reply("你好")["rule"] == "默认回复"
    c.store.update({"reply": {"use_default_reply": 0}})
    assert c.test_reply("你好") == {"matched": False, "rule": "", "reply": ""}
    c.store.update({"reply": {"use_default_reply": True}})

    ctx = c._item_ctx(int(ITEM_KW))
    assert ctx == {"item_id": ITEM_KW, "title": "二手相机", "desc": "九成新，带原装电池", "talk": "这款还在哦",
                   "plan": c._get_item_plan(ITEM_KW)}
    assert c._item_ctx(None)["item_id"] == "" and c._item_ctx("  ")["plan"]["item_id"] == ""

    r = c.test_item_plan(ITEM_KW, "包邮吗", True)
    assert list(r) == ["ok", "item_id", "has_plan", "plan_summary", "title", "desc_len", "desc_preview",
                       "ai_enabled", "action", "rule", "reason", "reply", "matched_keyword", "ai_reply",
                       "ai_error", "ai_context_preview", "ai_prompt_preview"]
    assert (r["ok"], r["has_plan"], r["action"], r["reply"], r["matched_keyword"]) == \
        (True, True, "fixed", "二手相机全国包邮", "邮费")
    assert (r["title"], r["desc_len"], r["desc_preview"]) == ("二手相机", 9, "九成新，带原装电池")
    assert r["plan_summary"] != "未配置"

    c.ai.enabled = True
    c.ai.replies = ["", TimeoutError("x")]
    r = c.test_item_plan(ITEM_AI, "能便宜吗", with_ai=True)
    assert (r["action"], r["ai_reply"], r["ai_error"]) == ("ai", "", "AI 返回为空（接口通了但没内容）")
    assert r["ai_prompt_preview"] == "回答简短" and r["ai_context_preview"]
    r = c.test_item_plan(ITEM_AI, "能便宜吗", True)
    assert r["ai_error"] == "TimeoutError: x"
    assert c.test_item_plan("", None)["plan_summary"] == "未配置"
    gen = [args for op, args, _ in c.ai.calls if op == "generate_reply"]
    assert gen == [("__plan_test__", "能便宜吗")] * 2
    assert c.ai.contexts_cleared == ["__plan_test__"] * 2
    assert c.state.reply_log == [] and c.state.replies_sent == 0
    assert c.reply_rules.check_reply("__plan_test__", "能便宜吗")[0] is True

    # an answer that is no text is shown as the live path takes it: no reply, its type named
    table = [({"a": 1}, "dict"), (b"bytes", "bytes"), (0, "int"), (["x"], "list"), (False, "bool")]
    c.ai.replies = [answer for answer, _ in table] + ["  "]
    for answer, name in table:
        r = c.test_item_plan(ITEM_AI, "能便宜吗", True)
        assert (r["ai_reply"], r["ai_error"]) == ("", f"AI 返回的不是文本（{name}），按没有回复处理"), answer
    assert c.test_item_plan(ITEM_AI, "能便宜吗", True)["ai_reply"] == "  "     # blanks are a text as they came
    assert c.ai.contexts_cleared == ["__plan_test__"] * (3 + len(table))


# ---------------------------------------------------------------- the runner --

test_live_link_replies = run_cases(globals())
