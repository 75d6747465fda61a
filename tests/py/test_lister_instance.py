"""The module-wide listing engine (init_lister, get_lister) and submissions
from several threads while the worker runs. Each case runs in an interpreter
of its own: the slot is process-wide and the clock is sped up."""
import threading

from harness.own_interpreter import IN_CHILD, run_cases

if IN_CHILD:
    from app import lister as L
    from config_store import ConfigStore
    from event_store import EventStore
    from fakes.waits import wait_until

FINAL = ("done", "failed", "cancelled")


def case_init_and_get():
    assert L.get_lister() is None
    store = ConfigStore({"listing": {"enabled": True}})
    first = L.init_lister(store)
    assert L.get_lister() is first and first.state is None and first.store is None and first.config is store
    out = first.submit_offshelf([{"item_id": "1"}])
    assert first.get_task(out["task_id"])["status"] == "pending"  # init_lister starts no worker
    events = EventStore()
    second = L.init_lister(ConfigStore({}), store=events)
    assert L.get_lister() is second and second is not first and second.store is events
    assert second.list_tasks() == [] and len(first.list_tasks()) == 1
    assert L._lister is second


def case_submissions_from_four_threads_while_the_worker_runs():
    lister = L.init_lister(ConfigStore({"listing": {"enabled": True, "dry_run": True, "interval_seconds": 2}}))
    lister.start()
    answers = []
    lock = threading.Lock()

    def submit(n):
        for k in range(50):
            out = lister.submit_offshelf([{"item_id": f"{n}{k:03d}", "account_id": "a"},
                                          {"item_id": f"{n}{k:03d}9", "account_id": "a"}])
            task = lister.get_task(out["task_id"])  # held: finished tasks beyond 100 leave the table
            with lock:
                answers.append((out, task))
    threads = [threading.Thread(target=submit, args=(n,)) for n in range(1, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert len(answers) == 200 and all(a["ok"] and a["total"] == 2 for a, _ in answers)
    tasks = [t for _, t in answers]
    wait_until(lambda: all(t["status"] in FINAL for t in tasks), 60, "every task to end")
    lister.stop()
    assert all((t["status"], t["done"], t["ok"]) == ("done", 2, 2) for t in tasks)
    assert len({a["task_id"] for a, _ in answers}) == 200


def case_the_interpreter_exits_while_the_worker_runs():
    # the exit hook stops the worker: the process ends instead of hanging
    lister = L.init_lister(ConfigStore({"listing": {"enabled": True, "dry_run": True, "interval_seconds": 60}}))
    lister.start()
    task = lister.get_task(lister.submit_offshelf([{"item_id": str(n)} for n in range(1, 50)])["task_id"])
    wait_until(lambda: task["status"] == "running", 30, "the task to start")


test_lister_instance = run_cases(globals(), default_scale=200, timeout=60)
