// The local item list, the parsing of pasted ids and the description search.
#include "lister/bind_item_shelf.h"
#include "lister/bindings.h"
#include "lister/describe.h"
#include "lister/item_ids.h"
#include "lister/local_item.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/owned_py.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

// Registers the two id parsers as module functions. parse_item_id keeps the GIL throughout, while
// split_item_ids releases it for the cutting and takes it back to build the list.
void bind_item_ids(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "parse_item_id", [](pb::object text) { return parse_item_id(py::text_if_true(text)); }, "text"_a,
        docs.fn("(text: str) -> str", "The one item id in a pasted text or item link, \"\" when none."));
    m.def(
        "split_item_ids",
        [](pb::object raw_text) {
            const std::string text = py::text_if_true(raw_text);
            const auto chunks = py::without_gil([&] { return split_item_ids(text); });
            // The list starts with empty slots, and the loop has to fill each one before the list
            // is returned.
            pb::list out(chunks.size());
            for (size_t i = 0; i < chunks.size(); ++i) {
                pb::object chunk = py::py_text(chunks[i].chunk), id = py::py_text(chunks[i].id);
                // PyTuple_Pack takes its own references to both texts, so chunk and id can let go
                // of theirs at the end of the pass.
                PyObject* pair = py::checked(PyTuple_Pack(2, chunk.ptr(), id.ptr()));
                PyObject_GC_UnTrack(pair);  // two texts can form no cycle; the collector untracks such pairs itself
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pair);  // steals the new tuple
            }
            return out;
        },
        "raw_text"_a,
        docs.fn("(raw_text: str) -> list[tuple[str, str]]",
                "The pasted text cut into chunks, each paired with the item id found in it (\"\" when none)."));
}

void bind_items(pb::module_& m, ListerClass& cls, py::ModuleDocs& docs) {
    // Comes before the bindings because my_items builds its dicts from the objects made here.
    prepare_item_shelf();
    m.def(
        "_online_status_to_local", [](pb::object status) { return online_status_to_local(py::from_py(status)); },
        "status"_a);

    // The engine's own normalisation for a single entry, with the current time passed in; static,
    // so it needs no Lister.
    cls.def_static(
        "_normalize_item", [](pb::object it) { return py::to_py(normalize_item(py::from_py(it), now())); }, "it"_a);
    cls.def_static(
        "_extract_desc", [](pb::object info) { return extract_desc(py::from_py(info)); }, "info"_a);
    cls.def_static(
        "_strip_html", [](pb::object text) { return strip_html(py::text_if_true(text)); }, "text"_a);

    // The entries are read into C++ values without the GIL, and the dicts are built after it is
    // back. items_list makes them directly, without the Json step that save_my_items goes through
    // in both directions.
    cls.def(
        "my_items", [](const Lister& l) { return items_list(py::without_gil([&] { return l.my_local_items(); })); },
        docs.fn("(self) -> list[app._records.LocalItem]",
                "The local item list, every entry normalised; [] when the store cannot be read (the failure is "
                "logged)."));
    cls.def(
        "save_my_items",
        [](Lister& l, pb::object items) {
            Json list = py::from_py(items);
            return py::to_py(py::without_gil([&] { return l.save_my_items(list); }));
        },
        "items"_a,
        docs.fn("(self, items: Sequence[Mapping[str, Any]]) -> list[app._records.LocalItem]",
                "Writes the whole local item list (normalised, empty and repeated ids dropped) and returns it."));
    cls.def(
        "add_my_items",
        [](Lister& l, pb::object raw_text, pb::object account_id, pb::object note) {
            // All three texts are copied into C++ strings before the GIL is released, since the
            // lambda below may not read Python objects.
            const std::string text = py::text_if_true(raw_text), account = py::opt_text(account_id),
                              n = py::opt_text(note);
            return py::to_py(py::without_gil([&] { return l.add_my_items(text, account, n); }));
        },
        "raw_text"_a, "account_id"_a = "", "note"_a = "",
        docs.fn("(self, raw_text: str, account_id: str = '', note: str = '') -> app._records.ItemsAdded",
                "Adds the items of a pasted text (ids or links): {\"ok\": True, \"added\", ..., \"total\"} or "
                "{\"error\"}."));
    cls.def(
        "remove_my_items",
        [](Lister& l, pb::object item_ids) {
            // Whatever shape the caller passes is converted and handed on, so a bare str gets as
            // far as the engine and comes back as an {"error"} dict instead of failing in the
            // binding.
            Json ids = py::from_py(item_ids);
            return py::to_py(py::without_gil([&] { return l.remove_my_items(ids); }));
        },
        "item_ids"_a,
        docs.fn("(self, item_ids: app._records.ItemIds) -> app._records.ItemsRemoved",
                "Removes items from the local list: {\"ok\": True, \"removed\", \"total\"} or {\"error\"} (also for "
                "a bare str: a list of ids is taken)."));
    cls.def(
        "check_my_items",
        [](Lister& l, pb::object item_ids, pb::object account_id) {
            // An omitted item_ids is converted from None and passed on like any other value. The
            // check waits on the network, and releasing the GIL for it lets the host's other
            // threads run meanwhile.
            Json ids = py::from_py(item_ids);
            const std::string account = py::opt_text(account_id);
            return py::to_py(py::without_gil([&] { return l.check_my_items(ids, account); }));
        },
        "item_ids"_a = pb::none(), "account_id"_a = "",
        docs.fn("(self, item_ids: app._records.ItemIds | None = None, account_id: str = '') -> dict[str, Any]",
                "Checks local items online (blocks on the gateway): {\"ok\", \"checked_ok\", \"checked_fail\", ..., "
                "\"items\"}."));
}

}  // namespace sh::lister
