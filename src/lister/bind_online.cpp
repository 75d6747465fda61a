// The online side of the local item list: the copy source, the on-sale list
// and its merge, description fetching and the catalog view. Everything here
// reaches the marketplace or the item-list lock: the GIL is released.
#include "lister/bind_item_shelf.h"
#include "lister/bindings.h"
#include "lister/catalog.h"
#include "lister/copy_source.h"
#include "lister/descriptions.h"
#include "lister/online_items.h"
#include "py/args.h"
#include "py/gil.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/record_view_py.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// Handed-over rows: a list or tuple read row by row where it lies, anything
// else converted; nothing for None (the rows are then read here).
// Made at module load (GIL held, one thread), kept for the process.
const py::PyKeys& row_keys() {
    // Held by pointer and never deleted, so no destructor runs for it at process exit, when the
    // interpreter may already be gone.
    static const py::PyKeys* const keys = new py::PyKeys(online_row_names());
    return *keys;
}

// Keeps "no rows given" apart from "an empty list given": None yields nullopt, while [] yields a
// vector with no rows. In a list or tuple read in place, elements that are not dicts are skipped,
// so [row, 5, row] gives two rows and no error. It touches Python objects throughout, so the GIL
// must be held.
std::optional<std::vector<OnlineRow>> handed_rows(const pb::object& rows) {
    if (rows.is_none()) return std::nullopt;
    const py::PyKeys& keys = row_keys();
    std::vector<OnlineRow> out;
    // Py_SIZE is valid only for the list and tuple just tested. The size is an upper bound, since
    // skipped elements leave the vector shorter.
    if (PyList_Check(rows.ptr()) || PyTuple_Check(rows.ptr())) out.reserve(static_cast<size_t>(Py_SIZE(rows.ptr())));
    const bool in_place = py::for_each_element(rows.ptr(), [&](PyObject* row) {
        if (PyDict_Check(row)) out.push_back(read_online_row(py::PyRecordView(row, keys)));
    });
    // A false return means the value was not walked where it lies. Whatever is in out is then
    // dropped and the whole value goes through Json instead, so the two ways are never mixed in
    // one result.
    if (!in_place) return online_rows_of(py::from_py(rows));
    return out;
}

// Builds the Python result of a sync from its C++ outcome, so it must run once the GIL is held
// again. The base result is converted first and the item list is set on it afterwards under
// "items"; with neither items nor form, that key is not added here.
pb::object outcome_object(SyncOutcome outcome) {
    pb::object out = py::to_py(outcome.result);
    // items takes precedence over form. The form is a type-erased pointer cast back without a
    // check, so whoever fills it must store a py::PyRef there.
    if (outcome.items) out[pb::str("items")] = items_list(*outcome.items);
    else if (outcome.form) out[pb::str("items")] = std::static_pointer_cast<const py::PyRef>(outcome.form)->get();
    return out;
}

}  // namespace

// The instance methods share one order: arguments become C++ values while the GIL is held, the
// core call runs without it, and the result becomes a Python object after it is back. Nothing
// inside a without_gil lambda may touch a pb::object. Capturing locals by reference works because
// the call finishes before the binding returns.
void bind_online(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    // Forces the static to be built at module load. Built on first use, it could deadlock: one
    // thread gives up the GIL while inside the static's initialisation, and another waits for that
    // initialisation with the GIL held.
    row_keys();
    cls.def(
        "fetch_source_item",
        [](Lister& l, pb::object account_id, pb::object item_id) {
            // The id may arrive as an int or a str, so it is turned into text here, before the GIL
            // goes.
            const std::string account = py::opt_text(account_id), id = py::text(item_id);
            return py::to_py(py::without_gil([&] { return fetch_source_item(l, account, id); }));
        },
        "account_id"_a, "item_id"_a,
        docs.fn("(self, account_id: str, item_id: str | int) -> dict[str, Any]",
                "An online item of the account read back as a template (the source of a copy), or {\"error\"}."));
    cls.def(
        "list_my_items",
        [](Lister& l, pb::object account_id, pb::object page, pb::object page_size) {
            const std::string account = py::opt_text(account_id);
            // Both numbers stay Json, so an odd value raises no signature error in pybind11 and
            // its meaning is left to list_my_items.
            Json p = py::from_py(page), size = py::from_py(page_size);
            return py::to_py(py::without_gil([&] { return list_my_items(l, account, p, size); }));
        },
        "account_id"_a, "page"_a = 1, "page_size"_a = 20,
        docs.fn("(self, account_id: str, page: int = 1, page_size: int = 20) -> dict[str, Any]",
                "One page of the account's online items, or {\"error\"}."));
    cls.def(
        "list_all_my_items",
        [](Lister& l, pb::object account_id, pb::object limit) {
            const std::string account = py::opt_text(account_id);
            Json n = py::from_py(limit);
            return py::to_py(py::without_gil([&] { return list_all_my_items(l, account, n); }));
        },
        "account_id"_a, "limit"_a = 200,
        docs.fn("(self, account_id: str, limit: int = 200) -> dict[str, Any]",
                "Up to limit online items of the account, or {\"error\"}."));
    cls.def(
        "sync_from_online",
        [](Lister& l, pb::object account_id, pb::object limit, pb::object online_items) {
            const std::string account = py::opt_text(account_id);
            Json n = py::from_py(limit);
            // Reads the caller's list, so it has to come before the GIL is released. The rows are
            // then moved into sync_outcome, which can work on them with no tie to the Python list.
            auto rows = handed_rows(online_items);
            return outcome_object(py::without_gil([&] { return sync_outcome(l, account, n, std::move(rows), true); }));
        },
        "account_id"_a, "limit"_a = 200, "online_items"_a = pb::none(),
        docs.fn("(self, account_id: str, limit: int = 200, online_items: Sequence[dict[str, Any]] | None = None) -> "
                "dict[str, Any]",
                "Merges the account's online items into the local list: the counts of what changed, or "
                "{\"error\"}."));
    cls.def(
        "fetch_desc",
        [](Lister& l, pb::object item_ids, pb::object account_id, pb::object limit, pb::object interval) {
            // An omitted item_ids arrives as Json null, which stays distinct from an empty list.
            // At the defaults, 30 fetches spaced 0.6 seconds apart mean 29 pauses, about 17
            // seconds, during which other Python threads must be able to run.
            Json ids = py::from_py(item_ids), n = py::from_py(limit), pause = py::from_py(interval);
            const std::string account = py::opt_text(account_id);
            return py::to_py(py::without_gil([&] { return fetch_desc(l, ids, account, n, pause); }));
        },
        "item_ids"_a = pb::none(), "account_id"_a = "", "limit"_a = 30, "interval"_a = 0.6,
        docs.fn("(self, item_ids: app._records.ItemIds | None = None, account_id: str = '', limit: int = 30, "
                "interval: float = 0.6) -> dict[str, Any]",
                "Fetches the descriptions of local items that lack one, interval seconds apart (blocks)."));
    // Static and without a GIL release: it needs no Lister and works only on its arguments. Names
    // are variadic and keep their order, so a call with "a", "b" passes the keys a then b.
    cls.def_static(
        "_pick_detail_field",
        [](pb::object info, pb::args names) {
            std::vector<std::string> keys;
            for (pb::handle n : names) keys.push_back(py::text(n));
            return py::to_py(pick_detail_field(py::from_py(info), keys));
        },
        "info"_a);
    cls.def(
        "catalog",
        [](Lister& l, pb::object account_id, pb::object limit, pb::object refresh) {
            const std::string account = py::opt_text(account_id);
            Json n = py::from_py(limit);
            // Reduced to a plain bool here because asking a Python object for its truth needs the
            // GIL, and the lambda below runs without it.
            const bool fresh = py::truth(refresh);
            return py::to_py(py::without_gil([&] { return catalog(l, account, n, fresh); }));
        },
        "account_id"_a = "", "limit"_a = 200, "refresh"_a = true,
        docs.fn("(self, account_id: str = '', limit: int = 200, refresh: bool = True) -> dict[str, Any]",
                "The local items with their online state (refresh: read the marketplace first)."));
}

}  // namespace sh::lister
