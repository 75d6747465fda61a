"""tools/demo.py, the demo shop that tools/run ends with, run as a person runs
it: a child process of its own (its own clock speed and log file), bounded in
time, ending with its summary and exit 0. Two accounts are served at once;
each buyer hears only from the shop it asked."""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
ORDER = "2900000000000001"
REVIEW = "「不错的买家，交易愉快」"


def section(out, title):
    """The lines of one step (or the summary): from its title to the next
    line that starts in the first column."""
    lines = out.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i] and not lines[i].startswith(" ")), len(lines))
    return [line.strip() for line in lines[start:end]]


def test_the_demo_shop_runs_to_its_summary():
    env = {k: v for k, v in os.environ.items() if not k.startswith("STALLHAND_") or k == "STALLHAND_APP_ROOT"}
    done = subprocess.run([sys.executable, str(ROOT / "tools" / "demo.py")], env=env, cwd=ROOT,
                          capture_output=True, text=True, timeout=120)
    out = done.stdout
    assert done.returncode == 0, out[-8000:] + done.stderr[-4000:]
    assert "Summary" in out and out.rstrip().endswith("OK")
    folder = out.splitlines()[0].rsplit(" ", 1)[-1]
    assert folder.startswith("/") and not os.path.exists(folder)     # nothing left behind
    for key in ("VIP7-F3KQ-9ZPA-2M4X", "VIP7-H8WN-4RTB-6C1E", "VIP7-J2LD-7YVS-5G3U", "PAN-Q7WX-2K9D", "PAN-M4TR-8H3C"):
        assert key not in out                                         # keys are printed masked only

    # each shop answers its own buyer, from its own item's rule and stock, and
    # confirms its own order through its own client
    asks = section(out, "The buyers ask")
    assert any(re.fullmatch(r"演示小店 answers 小王 \(\d+ ms\): 月卡拍下付款后自动发卡密，几秒就到", x) for x in asks), asks
    assert any(re.fullmatch(r"二号店 answers 小李 \(\d+ ms\): 年卡付款后自动发兑换码，请在网盘 App 内兑换", x) for x in asks), asks
    delivery = section(out, "Delivery")
    assert any(re.fullmatch(r"小王 receives from 演示小店 \(\d+ ms\): 您购买的视频会员月卡卡密：VIP7\*+2M4X / 请在 24 小时内激活", x)
               for x in delivery), delivery
    assert any(re.fullmatch(r"小李 receives from 二号店 \(\d+ ms\): 您购买的网盘年卡卡密：PAN-\*+2K9D / 请在 24 小时内激活", x)
               for x in delivery), delivery
    confirmation = section(out, "Confirmation")
    for shop, order, seller in (("演示小店", ORDER, "2200123"), ("二号店", "2900000000000002", "2200456")):
        assert any(re.fullmatch(rf"{shop}'s order {order} confirmed as shipped \(\d+ ms\): now 待收货, "
                                rf"through the client of seller {seller}", x) for x in confirmation), confirmation
    # the second shop's new listing: published once through its own client,
    # registered in its local list, the missing shipping rule reported
    listing = section(out, "A new listing")
    assert any(re.fullmatch(r"task done \(\d+ ms\): account 5a1e0002, ok: 已提交（类目 点卡）, item 734567890", x)
               for x in listing), listing
    assert "on the gateway: 「网盘年卡 · 全新兑换码」 with 1 picture(s) uploaded (1 upload(s)) through the client of " \
           "seller 2200456" in listing
    assert "local list: item 734567890 of account 5a1e0002, ON_SALE, source publish" in listing
    assert "the seller is told: item 734567890 of account 5a1e0002 has no shipping rule yet" in listing
    # a third seller's QR login fills its new slot, which connects
    login = section(out, "A third seller logs in by QR code")
    slot = re.fullmatch(r"account ([0-9a-f]{8}) 「三号店」 added; it waits for its first login", login[0]).group(1)
    assert [x.split(" (")[0] for x in login if x.startswith("login ")][-3:] == \
        ["login waiting", "login scanned", "login success"]
    assert any(re.fullmatch(r"三号店 connected \(\d+ ms\): user 2200789, cookie saved \(\d+ characters\), running True", x)
               for x in login), login
    stop = section(out, "Stopping every account")
    assert f"account {slot} 「三号店」: running False, connected False" in stop
    assert stop[0].startswith("aggregate state connected true, account_count 3, active_count 3,")
    assert "account 5a1e0001 「演示小店」: running False, connected False" in stop
    assert "account 5a1e0002 「二号店」: running False, connected False" in stop

    # the review: queued by the shipper from the receipt, sent once by the scheduler
    review = section(out, "The buyer confirms receipt")
    assert f"core info    评价入队: order={ORDER} item=- 延迟 0s" in review
    assert any(re.fullmatch(rf"queued \(\d+ ms\): order {ORDER}, item -, buyer 48112233, due in 0 s", line)
               for line in review), review
    assert any(re.fullmatch(rf"review sent \(\d+ ms\): order {ORDER}, 5 stars, {REVIEW}", line)
               for line in review), review
    summary = section(out, "Summary")
    assert re.search(r"confirmation \d+ ms, listing \d+ ms, review \d+ ms, login \d+ ms, stop \d+ ms$", summary[0])
    assert "gateway  order 2900000000000002 (seller 2200456, item 723456789, buyer 3300888): 待收货, " \
           "1 confirmation request(s)" in summary
    i = summary.index("reviews  queue 0 pending, 1 done; 1 rate request(s) on the gateway")
    assert summary[i + 1] == f"order {ORDER}, item -, 5 stars, {REVIEW}"
    assert f"notify: review_ok | 评价成功 | 订单 {ORDER} / 商品 - / 内容：不错的买家，交易愉快 | info" in summary
