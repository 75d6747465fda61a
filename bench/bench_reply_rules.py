"""match_full on 200 rules (half keywords, half patterns) over a mix of buyer
messages: the native module against the plain Python implementation with `re`
(bench/reply_rules_plain.py), in the same run.

Run: PYTHONPATH=build-dir/out:tests/py/host $(tools/python) bench/bench_reply_rules.py
(the folder that holds the built app/ first; tests/py/host for the fake store)

Two host stores: the test suite's fake (a deep copy of the section on every
call, which costs the same for both sides), and a store that hands out a
prepared copy, which leaves only the rule engine's own work.
"""
import copy
import pathlib
import random
import sys
import timeit

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.append(str(HERE.parent / "tests" / "py" / "host"))

from app.reply_rules import ReplyRules  # noqa: E402
from config_store import ConfigStore  # noqa: E402
from reply_rules_plain import PlainReplyRules  # noqa: E402

TOPICS = ["价格", "包邮", "发货", "快递", "退款", "优惠", "库存", "尺码", "颜色", "保修", "正品", "发票", "卡密",
          "激活", "会员", "充值", "教程", "售后", "链接", "拍下"]
PATTERN_SHAPES = [r"(多少|几)钱.*{t}", r"{t}(吗|呢)[?？]?$", r"^\s*{t}", r"{t}\d+", r"(?:请问|问下).{{0,6}}{t}",
                  r"{t}[a-z]{{2,}}", r"\b{t}\b", r"{t}(一|二|三)号", r"(能|可以)不?(能)?{t}", r"{t}.*(急|快)"]


def make_rules(rng):
    rules = []
    for i in range(100):
        t = TOPICS[i % len(TOPICS)] + ("" if i < 20 else str(i))
        rules.append({"keyword": t, "reply": f"关于{t}的回复", "name": f"关键词{i}", "enabled": True})
        shape = PATTERN_SHAPES[i % len(PATTERN_SHAPES)]
        rules.append({"keyword": shape.format(t=t + ("" if i < 20 else "x")), "reply": f"正则回复{i}",
                      "regex": True, "name": f"正则{i}"})
    rng.shuffle(rules)
    return rules


def make_messages(rng):
    chatter = ["你好", "在吗", "还在卖吗", "这个怎么用", "谢谢老板", "好的", "收到", "Hi, is this still available?",
               "能便宜点吗", "今天能到吗", "我已经拍了", "亲，这个是全新的吗", "麻烦看一下订单"]
    msgs = []
    for _ in range(400):
        r = rng.random()
        if r < 0.55:       # no rule hits: every rule is tried
            msgs.append(rng.choice(chatter) + rng.choice(["", "？", "!", " 😊"]))
        elif r < 0.85:     # a keyword somewhere in the middle of the list
            msgs.append(f"请问{rng.choice(TOPICS)}怎么说")
        elif r < 0.95:     # a longer message
            msgs.append("".join(rng.choice(chatter) for _ in range(20)))
        else:
            msgs.append("请问" + rng.choice(TOPICS) + "42x多少钱")
    return msgs


class PreparedStore:
    """Hands out a prepared copy of the section: no host cost to speak of."""

    def __init__(self, doc):
        self._reply = copy.deepcopy(doc["reply"])

    def section(self, name):
        return dict(self._reply) if name == "reply" else {}


def per_call(rr, messages, number):
    def run():
        for m in messages:
            rr.match_full(m)
    run()
    return min(timeit.repeat(run, number=number, repeat=5)) / (number * len(messages))


def main():
    rng = random.Random(7)
    doc = {"reply": {"rules": make_rules(rng)}}
    messages = make_messages(rng)

    native, plain = ReplyRules(ConfigStore(doc)), PlainReplyRules(ConfigStore(doc))
    mismatched = [m for m in messages if native.match_full(m) != plain.match_full(m)]
    assert not mismatched, mismatched[:3]
    hits = sum(native.match_full(m) is not None for m in messages)

    print(f"match_full, 200 rules (100 keywords, 100 patterns), {len(messages)} messages, {hits} hit; "
          f"Python {sys.version.split()[0]}")
    print(f"{'host store':<28} {'native':>10} {'plain re':>10} {'calls/s native':>15} {'ratio':>7}")
    for label, make_store in [("fake (deep copy per call)", lambda: ConfigStore(doc)),
                              ("prepared copy", lambda: PreparedStore(doc))]:
        ours = per_call(ReplyRules(make_store()), messages, 3)
        ref = per_call(PlainReplyRules(make_store()), messages, 3)
        print(f"{label:<28} {ours * 1e6:>8.1f}us {ref * 1e6:>8.1f}us {1 / ours:>15,.0f} {ref / ours:>6.1f}x")
    print("target: at least 5x (prepared copy: the rule engine's own work)")


if __name__ == "__main__":
    main()
