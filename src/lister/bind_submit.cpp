// The module-wide engine (init_lister, get_lister) and the task submissions.
// Targets that carry the caller's objects (its take-down records, its copy
// template, the one template of a publish task) are built here as Python
// objects so that the task hands back the very same ones.
#include "lister/bindings.h"
#include "lister/instance.h"
#include "lister/submissions.h"
#include "py/args.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// Pairs a target's C++ value with the Python object it stands for. The reference sits behind a
// shared pointer, so copies of the target share one PyRef and the Python object lives as long as
// any of them.
TargetPtr hosted(Json value, pb::object obj) {  // GIL held
    return std::make_shared<TaskTarget>(TaskTarget{std::move(value), std::make_shared<py::PyRef>(std::move(obj))});
}

// A maker of targets whose "template" (and, for copies, "src_item_id") are
// the given objects: one object for every target of the task.
class SharedFieldsMaker {
public:
    // GIL held. A none `tpl` is made from the first target.
    SharedFieldsMaker(pb::object tpl, pb::object src)
        : tpl_(tpl.is_none() ? nullptr : std::make_shared<py::PyRef>(std::move(tpl))),
          src_(src.is_none() ? nullptr : std::make_shared<py::PyRef>(std::move(src))) {}

    // Called without the GIL (before any core lock is taken).
    TargetPtr operator()(Json value) {
        // The whole build runs inside call_host because it creates Python objects and may set
        // tpl_. The submission around it runs with the GIL released, so nothing here may touch
        // Python outside this call.
        return py::call_host("lister target", [&] {
            // Filled once and then reused: in a publish to three accounts the first target
            // converts its template, and the second and third dicts refer to that same Python
            // dict.
            if (!tpl_) tpl_ = std::make_shared<py::PyRef>(py::to_py(value["template"]));
            pb::dict d;
            // Without a source object, a "src_item_id" key falls to the last branch and is
            // converted like any other field.
            for (const auto& [k, v] : value.items()) {
                if (k == "template") d["template"] = tpl_->get();
                else if (k == "src_item_id" && src_) d["src_item_id"] = src_->get();
                else d[py::py_text(k)] = py::to_py(v);
            }
            // The value is moved only now, after the loop, because k and v refer into it.
            return hosted(std::move(value), std::move(d));
        });
    }

private:
    // Null until the first target when the maker was given none; after that it stays the same for
    // every later target.
    std::shared_ptr<py::PyRef> tpl_;
    std::shared_ptr<py::PyRef> src_;
};

}  // namespace

// The engine is recorded twice: the module attribute holds the Python object, and install_lister
// holds the C++ pointer. init_lister sets both, and get_lister compares them to decide which
// Python object to return.
void bind_instance(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "init_lister",
        [m](pb::object config_store, pb::object state, pb::object store) mutable {
            // Checked before anything is built, so a rejected store leaves the module attribute
            // and the installed engine as they were.
            py::require_config_store(config_store, "init_lister(config_store)",
                                     {py::StoreCall::get, py::StoreCall::section, py::StoreCall::update});
            // Built through the Python class, so the caller, the module attribute and the C++ side
            // all share one object; the cast below takes a share in its ownership.
            pb::object engine = m.attr("Lister")(config_store, "state"_a = state, "store"_a = store);
            auto core = engine.cast<std::shared_ptr<Lister>>();
            // the module attribute keeps this very object for get_lister
            m.attr("_lister") = engine;
            // Takes over the previous engine instead of letting it go inside the swap, so that the
            // place where it is released can be chosen.
            auto old = install_lister(std::move(core));
            // If this was the last owner, the destructor of the old engine runs here, and it must
            // not run while this thread holds the GIL.
            py::without_gil([&] { old.reset(); });
            return engine;
        },
        "config_store"_a, "state"_a = pb::none(), "store"_a = pb::none(),
        docs.fn("(config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: "
                "app._host.EventStore | None = None) -> Lister",
                "Builds the module-wide Lister and returns it; does not start its worker. An earlier instance is "
                "only replaced, not stopped: its worker keeps running, so stop a started one before replacing it."));
    m.def(
        "get_lister",
        [m]() -> pb::object {
            // The installed pointer decides what is returned. The attribute is only used when it
            // wraps that same engine, which keeps the identity of the object that init_lister
            // returned.
            auto core = current_lister();
            if (!core) return pb::none();
            pb::object held = m.attr("_lister");
            if (!held.is_none() && held.cast<std::shared_ptr<Lister>>() == core) return held;
            // The attribute does not match the installed engine, so Python gets a wrapper that
            // shares ownership of the installed one.
            return pb::cast(core);
        },
        docs.fn("() -> Lister | None", "The module-wide Lister, None before init_lister."));
}

// The answer of every submission.
#define SUBMIT_RESULT "{\"ok\": True, \"task_id\", \"total\", \"dry_run\", ...} (queued) or {\"error\": text}."

// The submissions share one shape: Python arguments are read into C++ values under the GIL, the
// submission runs without it, and its answer is converted once the GIL is back. Code inside
// without_gil may reach Python only through the maker, which goes through call_host.
void bind_submit(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    cls.def_static(
        "_norm_accounts", [](pb::object accounts) { return py::to_py(norm_accounts(py::from_py(accounts))); },
        "accounts"_a);
    cls.def(
        "submit_publish",
        [](Lister& l, pb::object tpl, pb::object accounts, pb::object title_override) {
            const Json t = py::from_py(tpl), a = py::from_py(accounts);
            const std::string title = py::text_if_true(title_override);
            // No objects are given, so the template dict comes from the first target's value and
            // not from the caller's dict. The lambda below captures the maker by reference, so
            // copies of the lambda still share that one template.
            SharedFieldsMaker make{pb::none(), pb::none()};
            return py::to_py(py::without_gil(
                [&] { return submit_publish(l, t, a, title, [&](Json v) { return make(std::move(v)); }); }));
        },
        "template"_a, "accounts"_a, "title_override"_a = "",
        docs.fn("(self, template: Mapping[str, Any], accounts: app._records.AccountIds, title_override: str = '') -> "
                "app._records.Submission",
                "Queues a publish of the template for each account: " SUBMIT_RESULT));
    cls.def(
        "submit_offshelf",
        [](Lister& l, pb::object items) {
            // A falsy argument such as None is not iterated; the submission then gets an empty
            // list and decides the answer itself.
            std::vector<TargetPtr> targets;
            if (py::truth(items)) {
                for (pb::handle it : pb::iter(items))
                    targets.push_back(hosted(py::from_py(it), pb::reinterpret_borrow<pb::object>(it)));
            }
            return py::to_py(py::without_gil([&] { return submit_offshelf(l, targets); }));
        },
        "items"_a,
        docs.fn("(self, items: Sequence[Mapping[str, Any]]) -> app._records.Submission",
                "Queues the take-down of items ({\"item_id\", \"account_id\"}): " SUBMIT_RESULT));
    cls.def(
        "submit_offshelf_from_list",
        [](Lister& l, pb::object item_ids, pb::object account_id) {
            // Only ids cross over here, so there are no caller's objects for the targets to carry.
            const Json ids = py::from_py(item_ids);
            const std::string account = py::text_if_true(account_id);
            return py::to_py(py::without_gil([&] { return submit_offshelf_from_list(l, ids, account); }));
        },
        "item_ids"_a, "account_id"_a = "",
        docs.fn("(self, item_ids: app._records.ItemIds, account_id: str = '') -> app._records.Submission",
                "submit_offshelf for local items by id (ids not listed come back in \"missing\")."));
    cls.def(
        "submit_edit_price",
        [](Lister& l, pb::object items) {
            // The items are passed on as plain values; unlike submit_offshelf, no target is tied
            // to the caller's own dict here.
            const Json list = py::from_py(items);
            return py::to_py(py::without_gil([&] { return submit_edit_price(l, list); }));
        },
        "items"_a,
        docs.fn("(self, items: Sequence[Mapping[str, Any]]) -> app._records.Submission",
                "Queues re-pricing ({\"item_id\", \"price\" > 0, \"account_id\"}): " SUBMIT_RESULT));
    cls.def(
        "submit_edit_price_from_list",
        [](Lister& l, pb::object changes, pb::object account_id) {
            const Json list = py::from_py(changes);
            const std::string account = py::text_if_true(account_id);
            return py::to_py(py::without_gil([&] { return submit_edit_price_from_list(l, list, account); }));
        },
        "changes"_a, "account_id"_a = "",
        docs.fn("(self, changes: Sequence[Mapping[str, Any]], account_id: str = '') -> app._records.Submission",
                "submit_edit_price for local items by id (ids not listed come back in \"missing\")."));
    cls.def(
        "submit_copy",
        [](Lister& l, pb::object src_item_id, pb::object tpl, pb::object accounts) {
            // These readings are what submit_copy works with; the original Python objects go
            // separately to the maker, for the target dicts.
            const Json src = py::from_py(src_item_id), t = py::from_py(tpl), a = py::from_py(accounts);
            // the caller's one template dict in every target ({} for an empty one)
            pb::object tpl_obj = py::truth(tpl) ? tpl : pb::object(pb::dict());
            // The source id is kept as the caller's object, so an int 123 stays that int in each
            // target dict whatever form the C++ value has. If it is None, the value built by the
            // submission is converted instead.
            SharedFieldsMaker make{tpl_obj, src_item_id};
            return py::to_py(
                py::without_gil([&] { return submit_copy(l, src, t, a, [&](Json v) { return make(std::move(v)); }); }));
        },
        "src_item_id"_a, "template"_a, "accounts"_a,
        docs.fn("(self, src_item_id: str | int, template: Mapping[str, Any], accounts: app._records.AccountIds) -> "
                "app._records.Submission",
                "Queues a copy of an online item to each account: " SUBMIT_RESULT));
}

#undef SUBMIT_RESULT

}  // namespace sh::lister
