#include "lister/bind_item_shelf.h"

#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lister/bind_entry_dict.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/owned_py.h"
#include "py/record_view_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

void put(PyObject* dict, size_t field, const pb::object& value) { put_field(dict, field, value.ptr()); }

// Runs `fn` on the stored list object with the GIL held; none stored is
// fn(nullptr). A failing read of the section (the store raising, the
// interpreter going away) throws SectionUnavailable; what fails once the
// store answered (an entry that cannot be normalised) passes as it is.
template <typename Fn>
void with_stored_list(py::PyRef& store, Fn&& fn) {
    bool answered = false;
    try {
        py::call_host("config_store.section", [&] {
            const pb::object section = store.get().attr("section")(pb::str("listing"));
            answered = true;
            PyObject* member = nullptr;
            if (PyDict_Check(section.ptr())) {
                member = PyDict_GetItemWithError(section.ptr(), py::key_object("my_items"));  // borrowed
                if (!member && PyErr_Occurred()) throw pb::error_already_set();
            }
            const pb::object list = pb::reinterpret_borrow<pb::object>(member ? member : Py_None);
            fn(member ? list.ptr() : nullptr);
        });
    } catch (const host::HostError& e) {
        if (answered || e.interrupts) throw;
        throw SectionUnavailable(e);
    }
}

// Each stored entry of a list or tuple in place: a dict as it is (on_dict),
// anything else converted and read by the Json rules. false: `list` is
// neither.
template <typename OnDict, typename OnItem>
bool each_entry(PyObject* list, OnDict on_dict, OnItem on_item, double now) {
    return py::for_each_element(list, [&](PyObject* entry) {
        if (PyDict_Check(entry)) on_dict(entry);
        else on_item(local_item_of(py::from_py(entry), now));
    });
}

}  // namespace

void prepare_item_shelf() { prepare_entry_dicts(); }

LocalItems PyItemShelf::read(double now, size_t room) {
    LocalItems out;
    with_stored_list(store_, [&](PyObject* list) {
        out.clear();
        if (!list) return;
        const auto add = [&](LocalItem it) { out.push_back(std::move(it)); };
        const auto add_dict = [&](PyObject* entry) {
            add(read_local_item(py::PyRecordView(entry, entry_keys()), now));
        };
        if (PyList_Check(list) || PyTuple_Check(list)) out.reserve(static_cast<size_t>(Py_SIZE(list)) + room);
        if (!each_entry(list, add_dict, add, now)) {
            out = stored_entries(py::from_py(list), now);
            out.reserve(out.size() + room);
        }
    });
    return out;
}

WrittenForm PyItemShelf::write(LocalItems& items, bool hand_on) {
    return py::call_host("config_store.update", [&]() -> WrittenForm {
        pb::list written = items_list(items);
        if (hand_on) LocalItems().swap(items);  // the dicts stand for them: not kept beside the copies
        // the dicts handed over, whatever the store does with its list
        const pb::object entries = hand_on ? py::owned(PyList_AsTuple(written.ptr())) : pb::object();
        if (entries) PyObject_GC_UnTrack(entries.ptr());  // ours alone and gone by the return: in no cycle
        pb::dict listing, patch;
        listing[py::key_object("my_items")] = std::move(written);
        patch[py::key_object("listing")] = listing;
        store_.get().attr("update")(patch);
        if (!hand_on) return nullptr;
        // Copied once the store took the list, so that the store's previous list is gone by then
        // and the two never stand beside this one and its copies; copies share only the
        // immutable values.
        const Py_ssize_t n = PyTuple_GET_SIZE(entries.ptr());
        pb::list copies(n);
        for (Py_ssize_t i = 0; i < n; ++i)
            PyList_SET_ITEM(copies.ptr(), i,
                            py::owned(PyDict_Copy(PyTuple_GET_ITEM(entries.ptr(), i))).release().ptr());
        return std::make_shared<const py::PyRef>(std::move(copies));
    });
}

namespace {

// The texts that many entries share, made once per list.
class SharedTexts {
public:
    pb::object get(std::string_view s) {
        if (s.empty()) return py::py_text(s);
        auto it = made_.find(s);
        if (it != made_.end()) return it->second;
        pb::object o = py::py_text(s);
        made_.emplace(std::string(s), o);
        return o;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, pb::object, Hash, std::equal_to<>> made_;
};

pb::object item_dict(const LocalItem& item, SharedTexts* shared) {
    pb::object d = new_entry_dict();
    const auto fields = local_item_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const LocalItemField& f = fields[i];
        if (f.text) {
            const std::string& text = item.*f.text;
            if (text == f.fallback) continue;  // the dict holds the fallback already
            put(d.ptr(), i, shared && f.repeats ? shared->get(text) : py::py_text(text));
        } else if (f.number) {
            put(d.ptr(), i, float_object(item.*f.number));
        } else {
            put(d.ptr(), i, pb::bool_(item.*f.flag));
        }
    }
    return d;
}

}  // namespace

pb::object item_dict(const LocalItem& item) { return item_dict(item, nullptr); }

pb::list items_list(const LocalItems& items) {
    SharedTexts shared;
    pb::list out(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item_dict(items[i], &shared).release().ptr());
    return out;
}

}  // namespace sh::lister
