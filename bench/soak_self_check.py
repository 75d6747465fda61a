"""The shop soak's self-check (bench/soak_shop.py --self-check): two short
scripted runs on the same loopback marketplace and shop process as the soak,
each with a known-bad shop planted, and the judge must catch both:

  delivers nothing  every shipping rule names another item than the ones the
                    buyers pay for, so every payment ends in a failure notice
                    and no goods go out (the first soak held all its
                    invariants on such a shop);
  key sold twice    after a card key has reached its buyer, the stock file is
                    edited by hand so that the key is on sale again and its
                    sale is gone; the next card buyer receives the same key.

Nothing of the shop is stood in for: the configuration and the stock file are
what a seller could have written.
"""
import json
import time

from soak_shop import CARD, TEXT, Run, WAIT, goods_item, one_run, wait_until


def delivers_nothing(run):
    run.start()
    run.restock(CARD, 2)
    for k, item in ((1, TEXT), (2, CARD), (3, TEXT)):
        conv, buyer = run.conversation(k), run.buyer_id(k)
        run.chat(conv, buyer, item)
        run.pay(conv, buyer, item, "self-check", chatted=True)
    run.settle()


def sell_again(text):
    """The stock file with its latest sale undone: the key back at the front."""
    doc = json.loads(text)
    sale = doc["used"].pop()
    doc["keys"].insert(0, sale["key"])
    return json.dumps(doc, ensure_ascii=False, indent=2)


def key_sold_twice(run):
    run.start()
    run.restock(CARD, 2)
    first = run.conversation(1)
    run.chat(first, run.buyer_id(1), CARD)
    run.pay(first, run.buyer_id(1), CARD, "self-check", chatted=True)
    wait_until(lambda: any(conv == first and goods_item(text) == CARD for conv, text in list(run.sends)),
               "the first card key to reach its buyer", WAIT)
    wait_until(lambda: run.sales().get(CARD), "the first sale on record", WAIT)
    run.edit_stock(CARD, sell_again)
    second = run.conversation(2)
    run.chat(second, run.buyer_id(2), CARD)
    run.pay(second, run.buyer_id(2), CARD, "self-check", chatted=True)
    run.settle()


CHECKS = (("delivers nothing", delivers_nothing, "6:"), ("key sold twice", key_sold_twice, "7:"))


def main(clock):
    missed = []
    started = time.monotonic()
    for name, script, invariant in CHECKS:
        faults, summary, took = one_run(1, 0, [], clock, plant="nothing" if script is delivers_nothing else None,
                                        script=script)
        caught = [f for f in faults if f.startswith(invariant)]
        print(f"{name}: {'caught' if caught else 'MISSED'} in {took:.1f} s ({summary})", flush=True)
        for f in faults:
            print(f"  {f}", flush=True)
        if not caught:
            missed.append(name)
    print(f"self-check: {len(CHECKS) - len(missed)}/{len(CHECKS)} known-bad shops caught in "
          f"{time.monotonic() - started:.1f} s", flush=True)
    return 1 if missed else 0


__all__ = ["main", "Run"]
