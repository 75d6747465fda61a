"""The switchable roads of the shop soak (bench/soak_shop.py), drawn per seed:
which buyer index each one happens at and what it does there. `plan(run)`
draws them from the run's random source, in a fixed order, so that a seed
replays the same roads; the base mix calls `before(k)` and `after(k, payment)`
around buyer k's payment and `finish()` after the last one.
"""
import re

import soak_judge as judge

# hand edits a seller makes to a stock file in a text editor
DAMAGES = ("trailing comma", "comment", "unquoted", "torn")
# and to the delivery record, where it names a conversation delivered
RECORD_DAMAGES = ("trailing comma", "stage renamed", "torn")


def damaged(text, how):
    """The stock file's text after a hand edit; the sale list is hit when it
    has sales, the key list otherwise."""
    used = text.find('"used": [')
    anchor = used if used >= 0 and text.find("{", used) >= 0 else text.find('"keys": [')
    close = text.find("\n  ]", anchor) if anchor >= 0 else -1
    if close < 0:
        return text.replace("[]", "[,]", 1)
    if how == "trailing comma":
        return text[:close] + "," + text[close:]
    if how == "comment":
        line_end = text.find("\n", anchor)
        return text[:line_end] + "\n    // 手工备注：这几条已卖出" + text[line_end:]
    if how == "unquoted":
        if '"order": "' in text[anchor:close]:
            return text[:anchor] + re.sub(r'"order": "[^"]*"', '"order": Sent', text[anchor:], count=1)
        return text[:close] + ",\n    Sent" + text[close:]
    # torn: the first member of the list loses its closing brace, the rest stands
    brace = text.find("}", anchor, close)
    return text[:brace] + text[brace + 1:] if brace >= 0 else text[:close] + ",\n    {" + text[close:]


def damaged_record(text, how):
    """The delivery record's text after a hand edit at its first delivered
    entry; unchanged when it has none."""
    sent = text.find('"state": "sent"')
    if sent < 0:
        return text
    if how == "stage renamed":
        return text[:sent] + '"state": "Sent"' + text[sent + len('"state": "sent"'):]
    # that entry's closing brace: the first one past the stage at its own depth
    # (no text in the record holds a brace)
    depth, close = 0, -1
    for i in range(sent, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            if depth == 0:
                close = i
                break
            depth -= 1
    if close < 0:
        return text
    if how == "trailing comma":
        return text[:close] + ", " + text[close:]
    return text[:close] + text[close + 1:]


class Roads:
    def __init__(self, run):
        self.run = run
        rng, n, on = run.rng, run.n_buyers, run.roads
        self.rebuild_at = rng.randint(1, n) if "rebuild" in on else None
        self.extra_convs = {}        # buyer index -> the base buyer whose next conversation it is
        if "returning" in on:
            for base in rng.sample(range(1, n), min(2, n - 1)):
                for _ in range(rng.randint(1, 2)):
                    self.extra_convs.setdefault(rng.randint(base + 1, n), []).append(base)
        self.repeat_soon = set(rng.sample(range(1, n + 1), 2)) if "repeat_soon" in on else set()
        self.repeat_late = set(rng.sample(range(1, n + 1), 2)) if "repeat_late" in on else set()
        spots = list(range(2, n + 1))
        rng.shuffle(spots)
        self.restart_at = spots.pop() if "restart" in on else None
        self.kill_at = spots.pop() if "kill" in on else None
        self.edit_at = rng.randint(2, n - 1) if "hand_edit" in on else None
        self.restock_at = (min(n, self.edit_at + rng.randint(1, 3)) if self.edit_at else None)
        self.edit_how = rng.choice(DAMAGES)
        self.restocked = False
        if "second_shipper" in on:
            self.second_from = rng.randint(1, n // 2)
            self.second_to = rng.randint(self.second_from + 1, n + 1)
        else:
            self.second_from = self.second_to = None
        self.ended_in_flight = False  # a shop process ended with work perhaps in hand, and none started since
        self.extra_count = 0
        self.kills = 0
        self.shop_count = 1
        # drawn last, so that the other roads of a seed stay as they were
        self.twice_at = rng.randint(1, n) if "started_twice" in on else None
        self.twice = None
        self.record_edit_at = rng.randint(2, n) if "record_edit" in on else None
        self.record_edit_how = rng.choice(RECORD_DAMAGES)
        self.hiccup_at = rng.randint(1, n) if "store_hiccup" in on else None
        self.hiccup_op = rng.choice(("section", "section", "get", "feature"))
        self.hiccup_skip = rng.randint(0, 6)

    # -- around buyer k
    def before(self, k):
        run = self.run
        if k == self.second_to and run.second is not None:
            self.end_second()
        if k == self.second_from:
            run.second = run.start_shop("shop-second", mode="bare")
            run.notes.append(f"second shipper from buyer {k}")
        if k == self.rebuild_at:
            run.primary.rebuild()
        if k == self.restart_at:
            self.restart()
        if k == self.kill_at:
            self.kill()
        if k == self.edit_at:
            self.hand_edit()
        if k == self.restock_at:
            self.restock_batch()
        for base in self.extra_convs.get(k, []):
            self.returning_buyer(base)
        if k == self.hiccup_at:
            self.store_hiccup()
        if k == self.record_edit_at:
            self.record_edit()
        if k == self.twice_at:
            self.twice = run.start_shop(self.next_shop() + "-twice", mode="twice")
            run.notes.append(f"started twice at buyer {k}")

    def after(self, k, payment):
        run = self.run
        if k in self.repeat_soon:
            run.later(run.rng.uniform(5, 30), lambda p=payment: self.second_purchase(p, "repeat_soon"))
        if k in self.repeat_late:
            run.later(run.rng.uniform(90, 250), lambda p=payment: self.second_purchase(p, "repeat_late"),
                      after_taken_up=payment.conv)

    def finish(self):
        run = self.run
        if self.edit_at and not self.restocked:
            self.restock_batch()
        if run.second is not None:
            self.end_second()
        if self.twice is not None:
            self.twice.stop()
            self.twice = None

    # -- the roads
    def end_second(self):
        run = self.run
        run.cut_off()
        run.second.stop()
        run.second = None
        self.ended_in_flight = True

    def next_shop(self):
        self.shop_count += 1
        return f"shop-{self.shop_count}"

    def restart(self):
        run = self.run
        recent = [p.conv for p in run.payments[-3:]]
        run.cut_off()
        run.primary.stop()
        run.primary = run.start_shop(self.next_shop())
        self.ended_in_flight = False
        again = run.rng.sample(recent, run.rng.randint(0, len(recent)))
        run.push_again(again)
        run.notes.append(f"restarted, {len(again)} pushed again")

    def kill(self):
        """A buyer of the combination item (a picture, then a card key) pays;
        the shop draws the key, and while the picture is on its way up, the
        process is killed. A new one starts and the reminder comes again."""
        run = self.run
        self.kills += 1
        conv = run.conversation(700 + self.kills)
        buyer = run.buyer_id(700 + self.kills)
        run.upload_seen.clear()
        run.upload_release.clear()
        run.upload_held.set()
        from soak_shop import COMBO
        run.pay(conv, buyer, COMBO, "kill", where="reminder", expect=judge.EITHER)
        cut = run.upload_seen.wait(10.0)
        if cut:
            run.cut_off()
            run.primary.kill()
        run.upload_release.set()
        run.upload_held.clear()
        if not cut:
            run.notes.append("kill: nothing was being sent")
            return
        run.primary = run.start_shop(self.next_shop())
        self.ended_in_flight = False
        run.push_again([conv])
        run.notes.append("killed between draw and send")

    def hand_edit(self):
        run = self.run
        from soak_shop import CARD
        if not run.stock_file(CARD).exists():
            run.notes.append("hand edit: no stock file yet")
            return
        run.edit_stock(CARD, lambda text: damaged(text, self.edit_how))
        run.unsure_stock[CARD] = run.clock.now()
        run.notes.append(f"stock hand-edited ({self.edit_how})")

    def restock_batch(self):
        """The seller imports the item's whole key file again, and some new keys."""
        run = self.run
        from soak_shop import CARD
        self.restocked = True
        batch = [f"K-{CARD}-{i:04d}-SOAK" for i in range(1, run.keys_made[CARD] + 1)]
        run.restock(CARD, run.rng.randint(1, 2), again=batch)

    def record_edit(self):
        """The seller edits the delivery record by hand where it names a
        delivered conversation; the shop starts again on it, and the latest
        reminders come again: none of them may deliver twice."""
        run = self.run
        if not run.edit_record(lambda text: damaged_record(text, self.record_edit_how)):
            run.notes.append("record edit: no delivered entry yet")
            return
        run.notes.append(f"record hand-edited ({self.record_edit_how})")
        self.restart()

    def store_hiccup(self):
        """The host's store fails one call: whatever handling it lands in owes
        the goods or a notice saying why, so no payment still open may count on
        its goods any more."""
        run = self.run
        run.cut_off()
        run.hiccup_open = 2  # the next payments too: the failing call may come later
        run.primary.hiccup(self.hiccup_op, self.hiccup_skip)
        run.notes.append(f"store failed once ({self.hiccup_op}, after {self.hiccup_skip} calls)")

    def returning_buyer(self, base):
        """The buyer of conversation `base` comes back about another item, in a
        conversation of its own; their earlier one is listed with its item."""
        run = self.run
        first = next(p for p in run.payments if p.conv == run.conversation(base))
        buyer = first.buyer
        mine = {p.item for p in run.payments if p.buyer == buyer}
        from soak_shop import ITEMS
        left = [i for i in ITEMS if i not in mine]
        if not left:
            return
        item = run.rng.choice(left)
        run.name_in_list(first)
        self.extra_count += 1
        conv = run.conversation(500 + self.extra_count)
        talk = run.rng.choice(("card", "text", "none"))
        if talk == "card":
            run.chat(conv, buyer, item)
        elif talk == "text":
            run.say(conv, buyer, "在吗，这个还有吗")
        chatted = talk == "card"
        where = None if chatted else run.rng.choice(("reminder", "list", "unnamed"))
        run.pay(conv, buyer, item, "returning", chatted=chatted, where=where)

    def second_purchase(self, first, road):
        """The buyer of `first` pays again in the same conversation, for the same item."""
        self.run.pay_again(first, road)


def plan(run):
    return Roads(run)
