// app.ship_book: the per-item shipping-mode ledger and the pending-item report.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "py/config_store_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"
#include "ship_book/ledger.h"
#include "ship_book/pending_report.h"

namespace pb = pybind11;
using namespace pb::literals;
namespace sb = sh::ship_book;
using sh::Json;
using sh::py::from_py;
using sh::py::loose_arg;
using sh::py::to_py;
using sh::py::without_gil;

namespace {

// Any other object with recent_published_items().
class CallLister final : public sb::PublishedItemsSource {
public:
    // The handle takes no reference, so the adapter may be used only while the caller's Python
    // argument is alive; with_lister keeps it within one call.
    explicit CallLister(pb::handle lister) : lister_(lister) {}
    // The lister's own exception travels as a PyHostError (call_host).
    Json recent_published_items() override {
        // collect_items calls this from inside without_gil, yet the body touches Python objects,
        // so all of that work has to stay within the call_host lambda.
        return sh::py::call_host("lister.recent_published_items", [&] {
            pb::object rows = lister_.attr("recent_published_items")();
            // None or an empty list ends here as an empty array; None could not be iterated.
            if (!sh::py::truth(rows)) return Json::array();
            // Rows are taken as iterated; a failure part-way keeps those before it.
            Json out = Json::array();
            try {
                // Each row becomes Json at once, so the result holds no Python objects. If the
                // third row raises, the first two are still returned.
                for (pb::handle row : pb::iter(rows)) out.push_back(from_py(row));
            } catch (const pb::error_already_set&) {
            }
            return out;
        });
    }

private:
    pb::handle lister_;
};

// The lister argument: None means the local list alone. The listing engine
// itself is read in C++; any other object through its method.
template <typename Fn>
auto with_lister(pb::handle lister, Fn&& fn) {
    if (!lister.is_none() && pb::isinstance<sb::PublishedItemsSource>(lister)) {
        // The shared_ptr keeps the engine alive for the whole call, even if Python code drops its
        // last reference while the GIL is released.
        auto engine = lister.cast<std::shared_ptr<sb::PublishedItemsSource>>();
        return fn(engine.get());
    }
    // The optional holds the adapter in this stack frame, so fn may use the pointer during the
    // call but must not keep it.
    std::optional<CallLister> source;
    if (!lister.is_none()) source.emplace(lister);
    // A null source makes collect_items stop after the local list.
    return fn(source ? &*source : nullptr);
}

}  // namespace

PYBIND11_MODULE(ship_book, m) {
    sh::py::ModuleDocs docs(m,
                            "The shipping-mode ledger (ship.item_modes: which items the seller ships by hand or "
                            "automatically) and the report of items that still need a shipping decision. Functions "
                            "over the host's configuration store; any thread.");
    // A failing update of the host's store reaches the caller of set_mode as the host raised it.
    sh::py::install_error_table();
    sh::py::install_exit_hook();

    // The tuple is spelled out index by index, so a mode added to kModes does not appear here
    // until this line is extended too.
    docs.value(m, "MODES", "tuple[str, ...]",
               "The modes set_mode takes: \"manual\", \"auto\" and \"\" (no declaration).") =
        pb::make_tuple(std::string(sb::kModes[0]), std::string(sb::kModes[1]), std::string(sb::kModes[2]));
    docs.value(m, "MODE_AUTO", "str", "The mode of an item shipped automatically.") = std::string(sb::kModeAuto);
    docs.value(m, "MODE_MANUAL", "str", "The mode of an item the seller ships by hand.") = std::string(sb::kModeManual);
    // In Python's re, \d in a text pattern matches decimal digits of any script, as valid_item_id
    // does. The pattern does not trim, though: an id with a leading space fails here and passes
    // valid_item_id.
    m.attr("_ITEM_ID_RE") = pb::module_::import("re").attr("compile")(std::string(sb::kItemIdPattern));
    // Converted once at import. pending takes its labels from the C++ table, so editing this dict
    // does not change the reports.
    docs.value(m, "SOURCE_LABELS", "dict[str, str]", "Item source -> its display label.") = to_py(sb::source_labels());

    m.def(
        "valid_item_id", [](pb::object item_id) { return sb::valid_item_id(loose_arg(item_id)); }, "item_id"_a,
        docs.fn("(item_id: object) -> bool", "True when item_id is 6 to 20 digits."));
    // When v does not read as a number the fallback object is returned as it is, without
    // conversion, so a default of None comes back as None.
    m.def(
        "_as_float",
        [](pb::object v, pb::object fallback) -> pb::object {
            if (auto f = sh::lenient::float_of(loose_arg(v))) return pb::float_(*f);
            return fallback;
        },
        "v"_a, "default"_a = 0.0);

    m.def(
        "ship_cfg",
        [](pb::object config_store) {
            // Checked before the read because sb::ship_cfg swallows store failures: without this,
            // an object lacking section would look like an empty configuration instead of raising.
            sh::py::require_config_store(config_store, "ship_book.ship_cfg(config_store)",
                                         {sh::py::StoreCall::section});
            sh::py::PyConfigStore store(config_store);
            // Only the inner call runs without the GIL. It returns plain Json, and to_py builds
            // the Python objects after the GIL is held again.
            return to_py(without_gil([&] { return sb::ship_cfg(store); }));
        },
        "config_store"_a,
        docs.fn("(config_store: app._host.ConfigStore) -> dict[str, Any]",
                "The configuration's ship section, {} when the store fails to read it. Raises TypeError when "
                "config_store lacks section."));
    m.def(
        "rule_item_ids",
        [](pb::object ship_cfg) {
            const Json cfg = from_py(ship_cfg);
            // Filled by hand because Json has no set type; to_py would have to give a list.
            pb::set out;
            for (const auto& id : sb::rule_item_ids(cfg)) out.add(sh::py::py_text(id));
            return out;
        },
        "ship_cfg"_a,
        docs.fn("(ship_cfg: dict[str, Any] | None) -> set[str]", "The item ids enabled shipping rules cover."));
    // Looks at the rules alone. Each call converts the section and collects its rule ids anew, so
    // a loop over many items is cheaper with rule_item_ids.
    m.def(
        "has_rule",
        [](pb::object ship_cfg, pb::object item_id) { return sb::has_rule(from_py(ship_cfg), loose_arg(item_id)); },
        "ship_cfg"_a, "item_id"_a,
        docs.fn("(ship_cfg: dict[str, Any] | None, item_id: object) -> bool",
                "True when an enabled shipping rule covers the item."));
    // The result is built from a converted copy: changing it alters neither the argument nor the
    // store. Writing goes through set_mode.
    m.def(
        "modes_of", [](pb::object ship_cfg) { return to_py(sb::modes_of(from_py(ship_cfg))); }, "ship_cfg"_a,
        docs.fn("(ship_cfg: dict[str, Any] | None) -> dict[str, app._records.ItemModeEntry]",
                "The ledger: item id -> {\"mode\", \"title\", \"account_id\", \"note\", \"set_at\"}."));
    // Reports the declaration without looking at the rules, so an item covered by an enabled rule
    // can still answer "manual" here; has_rule tells whether the declaration matters.
    m.def(
        "mode_of",
        [](pb::object ship_cfg, pb::object item_id) { return sb::mode_of(from_py(ship_cfg), loose_arg(item_id)); },
        "ship_cfg"_a, "item_id"_a,
        docs.fn("(ship_cfg: dict[str, Any] | None, item_id: object) -> str",
                "The item's declared mode: \"manual\", \"auto\" or \"\"."));
    m.def(
        "set_mode",
        [](pb::object config_store, pb::object item_id, pb::object mode, pb::object title, pb::object account_id,
           pb::object note) {
            // Both calls are required up front, so a store that can be read but not updated is
            // refused before the ledger lock is taken.
            sh::py::require_config_store(config_store, "ship_book.set_mode(config_store)",
                                         {sh::py::StoreCall::section, sh::py::StoreCall::update});
            sh::py::PyConfigStore store(config_store);
            // Converted while the GIL is still held; the call below then sees the arguments as C++
            // values only.
            const Json id = loose_arg(item_id), how = loose_arg(mode), t = loose_arg(title), a = loose_arg(account_id),
                       n = loose_arg(note);
            // Waits for an overlapping set_mode without the GIL.
            return to_py(without_gil([&] { return sb::set_mode(store, id, how, t, a, n); }));
        },
        "config_store"_a, "item_id"_a, "mode"_a, "title"_a = "", "account_id"_a = "", "note"_a = "",
        docs.fn("(config_store: app._host.ConfigStore, item_id: str | int, mode: str, title: str = '', account_id: str "
                "= '', note: str = '') -> app._records.ModeSet",
                "Declares the item's mode (\"\" clears it) and writes the ledger: {\"item_id\", \"mode\", "
                "\"item_modes\"}. Raises ValueError for a bad id or mode."));

    m.def(
        "collect_items",
        [](pb::object config_store, pb::object lister) {
            sh::py::require_config_store(config_store, "ship_book.collect_items(config_store)",
                                         {sh::py::StoreCall::section});
            sh::py::PyConfigStore store(config_store);
            // with_lister itself runs under the GIL, which its type check and cast need; only the
            // innermost lambda releases it. The order of nesting therefore matters.
            return to_py(with_lister(lister, [&](sb::PublishedItemsSource* src) {
                return without_gil([&] { return sb::collect_items(store, src); });
            }));
        },
        "config_store"_a, "lister"_a = pb::none(),
        docs.fn(
            "(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> dict[str, "
            "app._records.ShipItem]",
            "The seller's local items and the lister's recently published ones, one record each, keyed by item id."));
    m.def(
        "pending",
        [](pb::object config_store, pb::object lister) {
            // Needs section alone: the report reads `ship` and `listing` and writes nothing. The
            // check matters because both reads treat a failing store as an empty section, which
            // would give an empty-looking report.
            sh::py::require_config_store(config_store, "ship_book.pending(config_store)", {sh::py::StoreCall::section});
            sh::py::PyConfigStore store(config_store);
            // The report comes back by value as Json, so it no longer depends on the lister
            // adapter, which is gone when to_py runs.
            return to_py(with_lister(lister, [&](sb::PublishedItemsSource* src) {
                return without_gil([&] { return sb::pending(store, src); });
            }));
        },
        "config_store"_a, "lister"_a = pb::none(),
        docs.fn("(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> "
                "app._records.PendingReport",
                "The items without a shipping rule: {\"count\", \"pending\", \"manual\", \"rule_item_ids\", "
                "\"total_items\"}."));
    m.def(
        "pending_ids",
        [](pb::object config_store, pb::object lister) {
            sh::py::require_config_store(config_store, "ship_book.pending_ids(config_store)",
                                         {sh::py::StoreCall::section});
            sh::py::PyConfigStore store(config_store);
            return with_lister(lister, [&](sb::PublishedItemsSource* src) {
                return without_gil([&] { return sb::pending_ids(store, src); });
            });
        },
        "config_store"_a, "lister"_a = pb::none(),
        docs.fn("(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> list[str]",
                "The item ids of pending()[\"pending\"]."));
}
