// The task engine for the host: the task table (one live dict per task, the
// same object on every call and refreshed after each change), the worker,
// the run, the executors and the post-publish hook.
#include <atomic>
#include <unordered_map>

#include "base/background.h"
#include "lister/after_publish.h"
#include "lister/bindings.h"
#include "lister/executors.h"
#include "lister/task_run.h"
#include "lister/tasks.h"
#include "lister/worker.h"
#include "py/args.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// The host's dict of one task. Changes arrive from any thread without the
// GIL; each takes a snapshot under the engine lock, then the GIL, and applies
// it unless a newer one was applied already. Results are appended by ordinal.
class PyTaskView final : public TaskView {
public:
    // GIL held.
    PyTaskView(pb::object items, pb::object meta)
        : dict_(pb::dict()), results_(pb::list()), items_(std::move(items)), meta_(std::move(meta)) {}

    // Must be entered without the GIL and without the engine lock, since it takes first the lock
    // for the snapshot and then the GIL to apply it, never both in the opposite order.
    void changed(const Lister& lister, const TaskPtr& task) override {
        // Once the interpreter is gone the GIL can no longer be taken, so late changes from the
        // worker are dropped.
        if (!py::interpreter_alive()) return;
        // The ordinal is read without the GIL and may be out of date by the time the snapshot is
        // applied. That only makes the snapshot carry rows already shown, which apply skips.
        TaskSnapshot snap = snapshot_of(lister, task, applied_recorded_.load());
        bg::run_guarded("任务记录刷新失败: ", [&] { py::call_host("lister task view", [&] { apply(*task, snap); }); });
    }

    pb::object dict() const { return dict_.get(); }  // GIL held

    // The host object of a target: the caller's own, else one made once here.
    pb::object target_object(const TargetPtr& t) {  // GIL held
        if (!t) return pb::none();
        // The cast relies on every host pointer being a PyRef, as it is wherever these bindings
        // set one.
        if (t->host) return std::static_pointer_cast<py::PyRef>(t->host)->get();
        // Cached by target address, so a target without a host object shows up as the same dict in
        // "_items" and in its result row.
        auto it = made_.find(t.get());
        if (it != made_.end()) return it->second->get();
        pb::object obj = py::to_py(t->value);
        made_.emplace(t.get(), std::make_unique<py::PyRef>(obj));
        return obj;
    }

private:
    // Brings the dict up to date in place, so references the host already holds see the change.
    // The GIL serialises the calls, which is why the fields used only here need no lock of their
    // own.
    void apply(const ListingTask& task, const TaskSnapshot& s) {  // GIL held
        // Snapshots can arrive out of order: with version 5 applied, a late version 4 is dropped.
        // The first fill always passes, whatever its version.
        if (filled_ && s.version <= applied_version_) return;
        pb::dict d = dict_.get();
        for (const auto& [key, value] : s.record.items()) {
            if (key == "meta") {
                // On the first fill a non-empty meta given by the caller goes in as that very
                // object, so the caller and the record share it.
                if (!filled_ && meta_ && py::truth(meta_.get())) {
                    d["meta"] = meta_.get();
                } else if (!filled_ || s.meta_version != applied_meta_version_) {
                    // Later the meta is replaced only when its version has moved; otherwise the
                    // host's object, with anything the host put in it, stays.
                    d["meta"] = py::to_py(value);
                }
                continue;
            }
            d[py::py_text(key)] = py::to_py(value);
        }
        pb::list results = results_.get();
        for (const TaskResult& r : s.new_results) {
            // Two overlapping snapshots may both hold result 5. The first one applied appends it,
            // the second skips it and goes on with 6.
            if (r.ordinal <= applied_recorded_.load()) continue;
            pb::dict row;
            row["target"] = target_object(r.target);
            row["ok"] = r.ok;
            row["error"] = py::py_text(r.error);
            row["item_id"] = py::py_text(r.item_id);
            row["ts"] = r.ts;
            row["submitted"] = r.road == TargetRoad::submitted;  // a real marketplace write went out
            results.append(row);
            // Stored after each row and not after the loop: if a later row throws, the next
            // refresh starts behind the rows already appended and does not add them twice.
            applied_recorded_.store(r.ordinal);
        }
        const auto size = pb::len(results);
        // Drops the oldest rows from the front: with kMaxResults + 3 rows, the slice 0 to 3 goes.
        // Deleting in place keeps the list object that the dict refers to.
        if (size > kMaxResults)
            results.attr("__delitem__")(pb::slice(0, static_cast<pb::ssize_t>(size - kMaxResults), 1));
        // "results" and "_items" are set once. Later appends reach the host through the same list
        // object.
        if (!filled_) {
            d["results"] = results;
            // A list handed over by the creator becomes "_items" itself; otherwise a list is made
            // from the task's targets.
            if (items_ && !items_.get().is_none()) {
                d["_items"] = items_.get();
            } else {
                pb::list items;
                for (const auto& t : task.items) items.append(target_object(t));
                d["_items"] = items;
            }
            // The dict now owns what it uses of these two, so the extra references are let go
            // while the GIL is held.
            items_.reset();
            meta_.reset();
        }
        // Set last, so an exception above leaves the old versions in place and the next change is
        // not taken for one already applied.
        filled_ = true;
        applied_version_ = s.version;
        applied_meta_version_ = s.meta_version;
    }

    py::PyRef dict_;
    py::PyRef results_;
    py::PyRef items_;
    py::PyRef meta_;
    // Owns the dicts made for targets that came without a host object.
    std::unordered_map<const TaskTarget*, std::unique_ptr<py::PyRef>> made_;
    bool filled_ = false;
    std::uint64_t applied_version_ = 0;
    std::uint64_t applied_meta_version_ = 0;
    // Atomic because changed reads it before taking the GIL; it is written only under the GIL.
    std::atomic<std::uint64_t> applied_recorded_{0};
};

// Finds the task's view or creates and fills it. items and meta matter only when this call's view
// is the one that gets installed; an existing view ignores them.
std::shared_ptr<PyTaskView> view_of(Lister& l, const TaskPtr& task, pb::object items = pb::none(),
                                    pb::object meta = pb::none()) {  // GIL held
    // The engine lock is taken only with the GIL released. Waiting for it while holding the GIL
    // could deadlock with a thread that has the lock and needs the GIL.
    auto current = py::without_gil([&] {
        std::lock_guard lk(l.lock());
        return task->view;
    });
    if (!current) {
        auto fresh = std::make_shared<PyTaskView>(std::move(items), std::move(meta));
        // Looks again under the lock, since another thread may have set a view meanwhile. The
        // first one stays and both callers return it; the unused one is destroyed at the end of
        // this block, where the GIL is held.
        current = py::without_gil([&] {
            std::lock_guard lk(l.lock());
            if (!task->view) task->view = fresh;
            return task->view;
        });
        // Also run by the caller whose view was not used, so that neither returns an unfilled
        // dict. The second run finds the version already applied and changes nothing.
        py::without_gil([&] { current->changed(l, task); });  // the first fill
    }
    return std::static_pointer_cast<PyTaskView>(current);
}

pb::object task_object(Lister& l, const TaskPtr& task) {
    if (!task) return pb::none();
    return view_of(l, task)->dict();
}

// The live task of a dict the host hands back (by its id).
TaskPtr task_of(Lister& l, pb::handle task) {
    // Something that is not a dict, or a dict without an "id", goes on as None, and a lookup that
    // finds nothing ends as a Python KeyError.
    pb::object id = pb::none();
    if (pb::isinstance<pb::dict>(task)) id = pb::reinterpret_borrow<pb::dict>(task).attr("get")("id");
    const std::string text = py::opt_text(id);
    TaskPtr found = py::without_gil([&] { return get_task(l, text); });
    if (!found) throw pb::key_error("任务不存在: " + text);
    return found;
}

// The task's own target for the host object, else a new plain one.
TargetPtr target_of(const TaskPtr& task, pb::handle obj) {
    // Compares by identity and not by equality, so two equal dicts in one task remain two separate
    // targets.
    for (const auto& t : task->items) {
        if (t->host && std::static_pointer_cast<py::PyRef>(t->host)->get().is(obj)) return t;
    }
    auto ref = std::make_shared<py::PyRef>(pb::reinterpret_borrow<pb::object>(obj));
    // The new target keeps the given object as its host, so a result recorded for it hands that
    // object back, but it does not join task->items.
    return std::make_shared<TaskTarget>(TaskTarget{py::from_py(obj), ref});
}

using Executor = void (*)(Lister&, const TaskPtr&, const TargetPtr&);

// Runs the executor directly on the calling thread, outside the worker; both arguments are
// resolved to C++ targets before the GIL is released.
void bind_executor(ListerClass& cls, const char* name, Executor fn) {
    cls.def(
        name,
        [fn](Lister& l, pb::object task, pb::object it) {
            TaskPtr t = task_of(l, task);
            TargetPtr target = target_of(t, it);
            py::without_gil([&] { fn(l, t, target); });
        },
        "task"_a, "it"_a);
}

// The worker as the host sees it while it runs.
struct WorkerThread {
    // Keeps the engine alive as long as Python holds this object. is_alive asks the engine and not
    // one particular thread, so an old handle reports True again after a stop and a new start.
    std::shared_ptr<Lister> owner;
};

}  // namespace

void bind_tasks(pb::module_& m, ListerClass& cls, py::ModuleDocs& docs) {
    pb::class_<WorkerThread>(m, "_WorkerThread")
        .def_property_readonly("name", [](const WorkerThread&) { return "lister"; })
        .def_property_readonly("daemon", [](const WorkerThread&) { return true; })
        .def("is_alive", [](const WorkerThread& w) { return py::without_gil([&] { return worker_alive(*w.owner); }); });

    // ---- the task table
    cls.def(
        "_new_task",
        [](Lister& l, pb::object kind, pb::object targets, pb::object meta) {
            const std::string k = py::text(kind);
            std::vector<TargetPtr> items;
            // Collects the same objects while iterating, because a generator can be walked only
            // once and could not supply "_items" afterwards.
            pb::list item_list;
            if (py::truth(targets)) {
                for (pb::handle t : pb::iter(targets)) {
                    auto ref = std::make_shared<py::PyRef>(pb::reinterpret_borrow<pb::object>(t));
                    items.push_back(std::make_shared<TaskTarget>(TaskTarget{py::from_py(t), ref}));
                    item_list.append(t);
                }
            }
            // A real list is passed on as it is, so the caller's list and the record's "_items"
            // are one object; a tuple or generator gets the collected list.
            pb::object items_obj = pb::isinstance<pb::list>(targets) ? targets : pb::object(item_list);
            const Json meta_value = meta.is_none() ? Json() : py::from_py(meta);
            TaskPtr task = py::without_gil([&] { return new_task(l, k, std::move(items), meta_value); });
            // Passes the caller's list and meta for the first fill, so the returned record holds
            // the caller's own objects.
            return view_of(l, task, items_obj, meta)->dict();
        },
        "kind"_a, "targets"_a, "meta"_a);
    cls.def(
        "_record",
        [](Lister& l, pb::object task, pb::object target, pb::object ok, pb::object error, pb::object item_id) {
            TaskPtr t = task_of(l, task);
            TargetPtr it = target_of(t, target);
            const bool success = py::truth(ok);
            const std::string e = py::opt_text(error), id = py::opt_text(item_id);
            py::without_gil([&] { record_result(l, t, it, success, e, id); });
        },
        "task"_a, "target"_a, "ok"_a, "error"_a = "", "item_id"_a = "");
    cls.def(
        "get_task",
        [](Lister& l, pb::object task_id) {
            const std::string id = py::opt_text(task_id);
            return task_object(l, py::without_gil([&] { return get_task(l, id); }));
        },
        "task_id"_a,
        docs.fn("(self, task_id: str) -> app._records.ListingTask | None", "The task record of that id, or None."));
    cls.def(
        "list_tasks",
        [](Lister& l, pb::object limit) {
            const std::int64_t n = py::slice_bound(limit);  // the newest tasks are tasks[:limit]
            // The records are gathered without the GIL; turning them into dicts follows with the
            // GIL held and the engine lock free.
            auto rows = py::without_gil([&] { return newest_records(l, n); });
            pb::list out;
            for (const auto& [task, record] : rows) {
                pb::dict copy = py::to_py(record);
                // a copy shares the live record's meta, as a shallow copy does
                auto view = py::without_gil([&, t = task] {
                    std::lock_guard lk(l.lock());
                    return t->view;
                });
                // A task nobody has asked for yet has no view, and none is made here; its copy
                // keeps the converted meta.
                if (view) {
                    pb::dict live = std::static_pointer_cast<PyTaskView>(view)->dict();
                    if (live.contains("meta")) copy["meta"] = live["meta"];
                }
                out.append(copy);
            }
            return out;
        },
        "limit"_a = 20,
        docs.fn("(self, limit: int = 20) -> list[app._records.TaskSummary]",
                "Copies of the newest tasks, newest first."));
    cls.def(
        "cancel_task",
        [](Lister& l, pb::object task_id) {
            const std::string id = py::opt_text(task_id);
            return py::to_py(py::without_gil([&] { return cancel_task(l, id); }));
        },
        "task_id"_a,
        docs.fn("(self, task_id: str) -> app._records.TaskCancel",
                "Cancels a pending or running task: {\"ok\": True, \"cancelled\": \"pending\" | \"running\"} or "
                "{\"error\"}."));
    cls.def_property_readonly("_tasks", [](Lister& l) {
        // Only the order is copied under the lock. task_object takes the lock itself for each
        // task, so the dicts are built after it is released.
        auto all = py::without_gil([&] {
            std::lock_guard lk(l.lock());
            return l.tasks.order;
        });
        pb::dict out;
        for (const auto& t : all) out[py::py_text(t->id)] = task_object(l, t);
        return out;
    });

    // ---- the worker and the run
    cls.def(
        "start", [](std::shared_ptr<Lister> l) { py::without_gil([&] { start_worker(l); }); },
        docs.fn("(self) -> None", "Starts the worker thread unless it runs."));
    cls.def(
        "stop", [](Lister& l) { py::without_gil([&] { stop_worker(l); }); },
        docs.fn("(self) -> None", "Stops the worker thread, waiting at most 3 seconds."));
    // Makes a new handle on each read, so two reads are not the same object even while one worker
    // runs.
    cls.def_property_readonly("_thread", [](std::shared_ptr<Lister> l) -> pb::object {
        if (!py::without_gil([&] { return worker_alive(*l); })) return pb::none();
        return pb::cast(WorkerThread{l});
    });
    cls.def(
        "_run_task",
        [](Lister& l, pb::object task) {
            TaskPtr t = task_of(l, task);
            py::without_gil([&] { run_task(l, t); });
        },
        "task"_a);
    cls.def("_wait_publish_slot", [](Lister& l) { py::without_gil([&] { wait_publish_slot(l); }); });
    cls.def_property(
        "_publish_gap",
        [](const Lister& l) {
            return py::without_gil([&] {
                std::lock_guard lk(l.lock());
                return l.publish_gap;
            });
        },
        [](Lister& l, pb::object gap) {
            // Read before the lock is taken, because the conversion needs the GIL and may raise.
            const double g = py::number(gap);
            py::without_gil([&] {
                std::lock_guard lk(l.lock());
                l.publish_gap = g;
            });
        });

    // ---- executors
    bind_executor(cls, "_do_offshelf", &do_offshelf);
    bind_executor(cls, "_do_edit_price", &do_edit_price);
    bind_executor(cls, "_do_publish", &do_publish);
    bind_executor(cls, "_do_copy", &do_copy);
    cls.def_static(
        "_extract_item_id", [](pb::object res) { return extract_item_id(py::from_py(res)); }, "res"_a);
    cls.def_static(
        "_is_multi_stock_reject", [](pb::object res) { return is_multi_stock_reject(py::from_py(res)); }, "res"_a);

    // ---- after a publish
    cls.def(
        "_after_publish",
        [](Lister& l, pb::object item_id, pb::object target) {
            // Both arguments become C++ values first, so the hook itself needs no Python object
            // while it runs without the GIL.
            const std::string id = py::text_if_true(item_id);
            const Json t = py::from_py(target);
            py::without_gil([&] { after_publish(l, id, t); });
        },
        "item_id"_a, "target"_a);
    cls.def(
        "recent_published_items",
        [](Lister& l, pb::object limit) {
            // The cast drops the fraction, so a limit of 2.9 asks for 2 rows.
            const auto n = static_cast<std::int64_t>(py::number(limit));
            return py::to_py(py::without_gil([&] { return l.recent_published_items(n); }));
        },
        "limit"_a = 50,
        docs.fn("(self, limit: int = 50) -> list[dict[str, Any]]",
                "The newest successful publish and copy results, at most limit rows."));
}

}  // namespace sh::lister
