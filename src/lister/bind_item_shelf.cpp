#include "lister/bind_item_shelf.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lister/bind_entry_dict.h"
#include "lister/online_items.h"
#include "py/host_call.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/owned_py.h"
#include "py/record_view_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

void put(PyObject* dict, size_t field, const pb::object& value) { put_field(dict, field, value.ptr()); }

pb::object borrowed(PyObject* o) { return pb::reinterpret_borrow<pb::object>(o); }

// `own` when it is a float of exactly `value` (its sign included), else null.
PyObject* same_float(PyObject* own, double value) {
    if (!own || !PyFloat_CheckExact(own)) return nullptr;
    const double x = PyFloat_AS_DOUBLE(own);
    return x == value && std::signbit(x) == std::signbit(value) ? own : nullptr;
}

// Whether `own` is a str of exactly the text `s`.
bool same_text(PyObject* own, std::string_view s) {
    if (!own || !PyUnicode_CheckExact(own)) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(own, &size);  // kept by the str since its read
    if (!utf8) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(utf8, static_cast<size_t>(size)) == s;
}

size_t field_count() { return local_item_fields().size(); }

// The text `s` normalising made of the str `own`: where `s` is a stretch of
// own's characters (a strip), cut from own, which keeps own's kind and
// skips decoding; else decoded anew.
pb::object made_text(PyObject* own, std::string_view s) {
    if (own && PyUnicode_CheckExact(own)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(own, &size);  // the text the view was read from
        if (!utf8) {
            PyErr_Clear();
        } else if (s.data() >= utf8 && s.data() + s.size() <= utf8 + size) {
            const auto chars = [](const char* from, const char* to) {  // lead bytes: one a character
                Py_ssize_t n = 0;
                for (; from < to; ++from) n += (static_cast<unsigned char>(*from) & 0xC0) != 0x80;
                return n;
            };
            const bool ascii = PyUnicode_IS_ASCII(own);
            const Py_ssize_t start = ascii ? s.data() - utf8 : chars(utf8, s.data());
            const Py_ssize_t length = ascii ? static_cast<Py_ssize_t>(s.size()) : chars(s.data(), s.data() + s.size());
            return py::owned(PyUnicode_Substring(own, start, start + length));
        }
    }
    return py::py_text(s);
}

// The online row member each entry field may take as it is (npos: none):
// the one of its name; the price the row's price_value.
const std::vector<size_t>& row_member_of_field() {
    static const auto* const members = [] {  // made at module load, kept for the process
        auto* out = new std::vector<size_t>(field_count(), py::PyKeys::npos);
        const MemberNames row = online_row_names();
        for (size_t f = 0; f < field_count(); ++f) {
            const std::string_view name = local_item_names()[f] == "price" ? "price_value" : local_item_names()[f];
            for (size_t m = 0; m < row.size(); ++m)
                if (row[m] == name) (*out)[f] = m;
        }
        return out;
    }();
    return *members;
}

PyObject* row_object(const LocalItem& item, size_t field) {
    const auto* const from_row = static_cast<PyObject* const*>(item.from_row.get());
    const size_t member = row_member_of_field()[field];
    return from_row && member != py::PyKeys::npos ? from_row[member] : nullptr;
}

// An entry read from a host record, with the record's own objects kept for
// the fields that normalise to themselves.
class KeepingSink final : public LocalItemSink {
public:
    KeepingSink(const py::PyRecordView& from, KeptObjects& kept) : from_(from), kept_(kept) {}
    LocalItem item;

    void text(size_t field, std::string_view value, Text kind) override {
        item.*local_item_fields()[field].text = value;
        if (kind == Text::member) kept_.keep(field, from_.object(field));
    }
    void number(size_t field, double value) override {
        item.*local_item_fields()[field].number = value;
        if (PyObject* own = same_float(from_.object(field), value)) kept_.keep(field, own);
    }
    void flag(size_t field, bool value) override { item.*local_item_fields()[field].flag = value; }

private:
    const py::PyRecordView& from_;
    KeptObjects& kept_;
};

// The host's dict of an entry as it is normalised from a host record: a text
// or number that normalises to itself is the record's own object.
class DictSink final : public LocalItemSink {
public:
    explicit DictSink(const py::PyRecordView& from) : from_(from), dict_(new_entry_dict()) {}
    pb::object dict() && { return std::move(dict_); }

    void text(size_t field, std::string_view value, Text kind) override {
        switch (kind) {
            case Text::member: put(dict_.ptr(), field, borrowed(from_.object(field))); break;
            case Text::fallback: put(dict_.ptr(), field, borrowed(fallback_object(field))); break;
            case Text::made: put(dict_.ptr(), field, made_text(from_.object(field), value)); break;
        }
    }
    void number(size_t field, double value) override {
        if (PyObject* own = same_float(from_.object(field), value)) put(dict_.ptr(), field, borrowed(own));
        else put(dict_.ptr(), field, float_object(value));
    }
    void flag(size_t field, bool value) override { put(dict_.ptr(), field, pb::bool_(value)); }

private:
    const py::PyRecordView& from_;
    pb::object dict_;
};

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

void prepare_item_shelf() {
    prepare_entry_dicts();
    row_member_of_field();
}

// The slots live in a list of our own: one block, released with the
// interpreter's own rules, its empty slots null (as a list being filled).
PyObject** KeptObjects::slots() const { return PySequence_Fast_ITEMS(list_.ptr()); }

void KeptObjects::reserve(size_t rows) {
    const size_t size = list_ ? static_cast<size_t>(PyList_GET_SIZE(list_.ptr())) : 0;
    if (rows * fields_ <= size) return;
    pb::object grown = py::owned(PyList_New(static_cast<Py_ssize_t>(rows * fields_)));  // all null
    PyObject_GC_UnTrack(grown.ptr());  // texts, floats and None only: no cycle to look for
    if (used_) {
        std::copy_n(slots(), used_, PySequence_Fast_ITEMS(grown.ptr()));  // the references move over
        std::fill_n(slots(), used_, nullptr);
    }
    list_ = std::move(grown);
}

size_t KeptObjects::add_row() {
    const size_t size = list_ ? static_cast<size_t>(PyList_GET_SIZE(list_.ptr())) : 0;
    if (used_ + fields_ > size) reserve(std::max<size_t>(16, 2 * (used_ / fields_ + 1)));
    used_ += fields_;
    return used_ / fields_ - 1;
}

void KeptObjects::keep(size_t field, PyObject* object) {
    PyObject*& slot = slots()[used_ - fields_ + field];
    Py_XDECREF(slot);
    slot = Py_NewRef(object);
}

std::vector<std::shared_ptr<const void>> KeptObjects::seal() {
    std::vector<std::shared_ptr<const void>> rows;
    if (!used_) return rows;
    PyObject** const first = slots();
    const size_t n = used_ / fields_;
    used_ = 0;
    // one reference for all the rows; each row points at its fields in the list, which nothing resizes
    const auto held = std::make_shared<const py::PyRef>(std::move(list_));
    list_ = pb::object();
    rows.reserve(n);
    for (size_t r = 0; r < n; ++r) rows.emplace_back(held, first + r * fields_);
    return rows;
}

LocalItems PyItemShelf::read(double now, size_t room) {
    LocalItems out;
    with_stored_list(store_, [&](PyObject* list) {
        out.clear();
        if (!list) return;
        KeptObjects kept(field_count());
        std::vector<size_t> row_of;  // the kept row of each entry read from a record
        const auto add = [&](LocalItem it) {
            out.push_back(std::move(it));
            row_of.push_back(static_cast<size_t>(-1));
        };
        const auto add_dict = [&](PyObject* entry) {
            const py::PyRecordView v(entry, entry_keys());
            const size_t row = kept.add_row();
            KeepingSink sink(v, kept);
            read_local_item(v, now, sink);
            out.push_back(std::move(sink.item));
            row_of.push_back(row);
        };
        if (PyList_Check(list) || PyTuple_Check(list)) {
            out.reserve(static_cast<size_t>(Py_SIZE(list)) + room);
            row_of.reserve(static_cast<size_t>(Py_SIZE(list)));
            kept.reserve(static_cast<size_t>(Py_SIZE(list)));
        }
        if (!each_entry(list, add_dict, add, now)) {
            out = stored_entries(py::from_py(list), now);
            out.reserve(out.size() + room);
            return;
        }
        const auto rows = kept.seal();
        for (size_t i = 0; i < out.size(); ++i)
            if (row_of[i] < rows.size()) out[i].stored = rows[row_of[i]];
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
        const auto add_dict = [&](PyObject* entry) {
            if (PyDict_CheckExact(entry))
                if (pb::object quick = quick_entry_dict(entry, now)) return add(std::move(quick));
            const py::PyRecordView v(entry, entry_keys());
            DictSink sink(v);
            read_local_item(v, now, sink);
            add(std::move(sink).dict());
        };
        if (!each_entry(list, add_dict, [&](const LocalItem& it) { add(item_dict(it)); }, now))
            out = items_list(stored_entries(py::from_py(list), now));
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
            PyList_SET_ITEM(copies.ptr(), i, py::owned(PyDict_Copy(PyTuple_GET_ITEM(entries.ptr(), i))).release().ptr());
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
    const auto* const stored = static_cast<PyObject* const*>(item.stored.get());
    for (size_t i = 0; i < fields.size(); ++i) {
        const LocalItemField& f = fields[i];
        PyObject* const own = stored ? stored[i] : nullptr;
        if (f.text) {
            if (same_text(own, item.*f.text)) put(d.ptr(), i, borrowed(own));
            else if (PyObject* taken = row_object(item, i); same_text(taken, item.*f.text)) put(d.ptr(), i, borrowed(taken));
            else put(d.ptr(), i, shared && f.repeats ? shared->get(item.*f.text) : py::py_text(item.*f.text));
        } else if (f.number) {
            if (PyObject* same = same_float(own, item.*f.number)) put(d.ptr(), i, borrowed(same));
            else if (PyObject* taken = same_float(row_object(item, i), item.*f.number)) put(d.ptr(), i, borrowed(taken));
            else put(d.ptr(), i, float_object(item.*f.number));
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
