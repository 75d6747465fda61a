#include "lister/bind_item_shelf.h"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "py/host_call.h"
#include "py/json_py.h"
#include "py/record_view_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

pb::object steal(PyObject* o) {
    if (!o) throw pb::error_already_set();
    return pb::reinterpret_steal<pb::object>(o);
}

const py::PyKeys& entry_keys() {
    static const py::PyKeys* const keys = new py::PyKeys(local_item_names());  // GIL held; kept for the process
    return *keys;
}

// A dict with the fourteen keys in their order, copied for every entry: the
// copy shares the key table, so filling it in moves no key.
PyObject* entry_template() {
    static PyObject* const tmpl = [] {  // kept for the process, GIL held
        PyObject* d = PyDict_New();
        if (!d) throw pb::error_already_set();
        for (size_t i = 0; i < local_item_names().size(); ++i)
            if (PyDict_SetItem(d, entry_keys()[i], Py_None) < 0) throw pb::error_already_set();
        return d;
    }();
    return tmpl;
}

// The fallback texts of the fields, made once (GIL held).
PyObject* fallback_object(size_t field) {
    static auto* const objects = [] {
        auto* out = new std::vector<PyObject*>();
        for (const LocalItemField& f : local_item_fields()) out->push_back(f.text ? py::key_object(f.fallback) : nullptr);
        return out;
    }();
    return (*objects)[field];
}

void put(PyObject* dict, size_t field, pb::object value) {
    if (PyDict_SetItem(dict, entry_keys()[field], value.ptr()) < 0) throw pb::error_already_set();
}

// A float; the zero most entries carry (an unset time, no price) made once.
pb::object float_object(double value) {
    static PyObject* const zero = PyFloat_FromDouble(0.0);  // kept for the process, GIL held
    if (value == 0.0 && !std::signbit(value) && zero) return pb::reinterpret_borrow<pb::object>(zero);
    return steal(PyFloat_FromDouble(value));
}

pb::object text_object(std::string_view s) {
    return steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

// The host's dict of an entry as it is normalised from a host record: a text
// or number that normalises to itself is the record's own object.
class DictSink final : public LocalItemSink {
public:
    explicit DictSink(const py::PyRecordView& from) : from_(from), dict_(steal(PyDict_Copy(entry_template()))) {}
    pb::object dict() && { return std::move(dict_); }

    void text(size_t field, std::string_view value, Text kind) override {
        switch (kind) {
            case Text::member: put(dict_.ptr(), field, pb::reinterpret_borrow<pb::object>(from_.object(field))); break;
            case Text::fallback: put(dict_.ptr(), field, pb::reinterpret_borrow<pb::object>(fallback_object(field))); break;
            case Text::made: put(dict_.ptr(), field, text_object(value)); break;
        }
    }
    void number(size_t field, double value) override {
        PyObject* own = from_.object(field);
        if (own && PyFloat_CheckExact(own) && PyFloat_AS_DOUBLE(own) == value)
            put(dict_.ptr(), field, pb::reinterpret_borrow<pb::object>(own));
        else
            put(dict_.ptr(), field, float_object(value));
    }
    void flag(size_t field, bool value) override { put(dict_.ptr(), field, pb::bool_(value)); }

private:
    const py::PyRecordView& from_;
    pb::object dict_;
};

// Runs `fn` on the stored list object with the GIL held; a failing read of
// the section (the store raising, the interpreter going away), or none
// stored, is an empty list: fn(nullptr). NotARecordError passes.
template <typename Fn>
void with_stored_list(py::PyRef& store, Fn&& fn) {
    try {
        py::call_host("config_store.section", [&] {
            const pb::object section = store.get().attr("section")(pb::str("listing"));
            PyObject* member = nullptr;
            if (PyDict_Check(section.ptr())) {
                member = PyDict_GetItemWithError(section.ptr(), py::key_object("my_items"));  // borrowed
                if (!member && PyErr_Occurred()) throw pb::error_already_set();
            }
            const pb::object list = pb::reinterpret_borrow<pb::object>(member ? member : Py_None);
            fn(member ? list.ptr() : nullptr);
        });
    } catch (const NotARecordError&) {
        throw;
    } catch (const std::exception&) {
        fn(nullptr);  // as the section's reading over its defaults
    }
}

// Each stored entry of a list or tuple in place: a dict through the view,
// anything else converted and read by the Json rules. false: `list` is
// neither.
template <typename OnView, typename OnItem>
bool each_entry(PyObject* list, OnView on_view, OnItem on_item, double now) {
    return py::for_each_element(list, [&](PyObject* entry) {
        if (PyDict_Check(entry)) on_view(py::PyRecordView(entry, entry_keys()));
        else on_item(local_item_of(py::from_py(entry), now));
    });
}

}  // namespace

void prepare_item_shelf() {
    entry_template();
    fallback_object(0);
    float_object(0.0);
}

LocalItems PyItemShelf::read(double now) {
    LocalItems out;
    with_stored_list(store_, [&](PyObject* list) {
        out.clear();
        if (!list) return;
        const auto add = [&](LocalItem it) { out.push_back(std::move(it)); };
        if (!each_entry(list, [&](const py::PyRecordView& v) { add(read_local_item(v, now)); }, add, now))
            out = stored_entries(py::from_py(list), now);
    });
    return out;
}

pb::list PyItemShelf::read_dicts(double now) {
    pb::list out;
    with_stored_list(store_, [&](PyObject* list) {
        out = pb::list();
        if (!list) return;
        const auto add = [&](pb::object d) {
            if (PyList_Append(out.ptr(), d.ptr()) < 0) throw pb::error_already_set();
        };
        const auto add_view = [&](const py::PyRecordView& v) {
            DictSink sink(v);
            read_local_item(v, now, sink);
            add(std::move(sink).dict());
        };
        if (!each_entry(list, add_view, [&](const LocalItem& it) { add(item_dict(it)); }, now))
            out = items_list(stored_entries(py::from_py(list), now));
    });
    return out;
}

WrittenForm PyItemShelf::write(const LocalItems& items, bool hand_on) {
    return py::call_host("config_store.update", [&]() -> WrittenForm {
        pb::list written = items_list(items);
        WrittenForm form;
        if (hand_on) {
            // made before the store sees the list: copies share only the immutable values
            pb::list copies(PyList_GET_SIZE(written.ptr()));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(written.ptr()); ++i)
                PyList_SET_ITEM(copies.ptr(), i, steal(PyDict_Copy(PyList_GET_ITEM(written.ptr(), i))).release().ptr());
            form = std::make_shared<const py::PyRef>(std::move(copies));
        }
        pb::dict listing, patch;
        listing[py::key_object("my_items")] = std::move(written);
        patch[py::key_object("listing")] = listing;
        store_.get().attr("update")(patch);
        return form;
    });
}

namespace {

// The texts that many entries share, made once per list.
class SharedTexts {
public:
    pb::object get(std::string_view s) {
        if (s.empty()) return text_object(s);
        auto it = made_.find(s);
        if (it != made_.end()) return it->second;
        pb::object o = text_object(s);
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
    pb::object d = steal(PyDict_Copy(entry_template()));
    const auto fields = local_item_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const LocalItemField& f = fields[i];
        if (f.text) put(d.ptr(), i, shared && f.repeats ? shared->get(item.*f.text) : text_object(item.*f.text));
        else if (f.number) put(d.ptr(), i, float_object(item.*f.number));
        else put(d.ptr(), i, pb::bool_(item.*f.flag));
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
