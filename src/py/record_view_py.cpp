/*
 * Reads host dicts, lists and tuples in place for the core, converting just the members that are
 * asked for. A process-wide table of interned str objects supplies the keys, and keys_for groups
 * them into one PyKeys per name list. A PyRecordView uses those keys to find members, by a single
 * walk or by lookups, and member_read turns each found object into a MemberRead. Nested dicts and
 * sequences are handed to a callback as further views, valid only while that callback runs. The
 * tables and the views rely on the GIL being held throughout.
 */
#include "py/record_view_py.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "py/host_text_py.h"
#include "py/json_py.h"

namespace sh::py {

namespace {

// Being transparent, together with std::equal_to<>, lets find take a string_view without building
// a std::string for each search.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Guarded by the GIL; the key objects live as long as the process.
std::unordered_map<std::string, PyObject*, NameHash, std::equal_to<>>& key_table() {
    // Never deleted, so no destructor runs at process exit, when the interpreter may already be
    // gone.
    static auto* keys = new std::unordered_map<std::string, PyObject*, NameHash, std::equal_to<>>();
    return *keys;
}

// Call only for a name not yet in the table: emplace would keep the older entry and the new
// reference would leak. Interning may replace k with an equal str that already exists, so k is
// stored and returned only afterwards. The table owns the reference; the caller gets a borrowed
// pointer.
PyObject* new_key(std::string_view name) {
    PyObject* k = py_text(name).release().ptr();
    PyUnicode_InternInPlace(&k);
    key_table().emplace(std::string(name), k);
    return k;
}

}  // namespace

// No size bound applies here, but names added this way count towards the limit in member_key.
PyObject* key_object(std::string_view name) {
    auto& keys = key_table();
    if (auto it = keys.find(name); it != keys.end()) return it->second;
    return new_key(name);
}

pybind11::object member_key(std::string_view name) {
    constexpr size_t kLongest = 40, kMost = 4096;
    if (name.size() > kLongest) return py_text(name);  // rare: not worth a search
    auto& keys = key_table();
    if (auto it = keys.find(name); it != keys.end()) return pybind11::reinterpret_borrow<pybind11::object>(it->second);
    // Once the table holds 4096 names, known ones are still found above, while a new one gets a
    // fresh str at each call.
    if (keys.size() >= kMost) return py_text(name);
    return pybind11::reinterpret_borrow<pybind11::object>(new_key(name));
}

// Only the start address is compared, not the length or the texts, so a list must stay at its
// address and two different lists must not start at the same one. The vector stores pointers, so
// returned references survive its growth.
const PyKeys& keys_for(MemberNames names) {
    // Guarded by the GIL; a handful of lists, searched by address.
    static auto* made = new std::vector<std::pair<const std::string_view*, const PyKeys*>>();
    for (const auto& [at, keys] : *made)
        if (at == names.data()) return *keys;
    const auto* keys = new PyKeys(names);
    made->emplace_back(names.data(), keys);
    return *keys;
}

PyKeys::PyKeys(MemberNames names) : names_(names) {
    keys_.reserve(names.size());
    for (std::string_view name : names) keys_.push_back(key_object(name));
}

size_t PyKeys::field_of(PyObject* key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return i;
    if (!PyUnicode_Check(key)) return npos;  // no other key equals a text key
    // our keys are interned: an interned text equal to one of them is that very object
    if (PyUnicode_CheckExact(key) && PyUnicode_CHECK_INTERNED(key)) return npos;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (!utf8) {
        PyErr_Clear();  // lone surrogates: none of our names
        return npos;
    }
    const std::string_view text(utf8, static_cast<size_t>(size));
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == text) return i;
    return npos;
}

// A text result points into the UTF-8 buffer cached in the str itself, so it is valid only while
// value is alive.
MemberRead member_read(PyObject* value) {
    if (PyUnicode_CheckExact(value)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size))
            return MemberRead::of_text({utf8, size_t(size)}, value);
        PyErr_Clear();  // lone surrogates: carried through by the converter
    }
    // the common scalars directly; the rest (integers among them) as the converter reads them
    if (value == Py_None) return MemberRead::of_owned(nullptr, value);
    if (PyFloat_CheckExact(value)) return MemberRead::of_owned(PyFloat_AS_DOUBLE(value), value);
    if (PyBool_Check(value)) return MemberRead::of_owned(value == Py_True, value);
    return MemberRead::of_owned(from_py(value), value);
}

void view_record(PyObject* obj, MemberNames names, RecordFn fn) {
    if (PyDict_Check(obj)) fn(PyRecordView(obj, keys_for(names)));
    else fn(EmptyRecordView());
}

size_t PyListView::size() const {
    return static_cast<size_t>(PyList_Check(seq_) ? PyList_GET_SIZE(seq_) : PyTuple_GET_SIZE(seq_));
}

MemberRead PyListView::element(size_t i) const {
    if (i >= size()) return {};  // the host shortened it meanwhile
    const auto element = pybind11::reinterpret_borrow<pybind11::object>(PyList_Check(seq_) ? PyList_GET_ITEM(seq_, i)
                                                                                           : PyTuple_GET_ITEM(seq_, i));
    return member_read(element.ptr());  // held while the converter may run host code
}

void PyListView::element_record(size_t i, MemberNames names, RecordFn fn) const {
    if (i >= size()) return fn(EmptyRecordView());  // the host shortened it meanwhile
    const auto element = pybind11::reinterpret_borrow<pybind11::object>(PyList_Check(seq_) ? PyList_GET_ITEM(seq_, i)
                                                                                           : PyTuple_GET_ITEM(seq_, i));
    view_record(element.ptr(), names, fn);
}

bool PyRecordView::member_record(size_t field, MemberNames names, RecordFn fn) const {
    PyObject* value = object(field);
    if (!value || !PyDict_Check(value)) return false;
    // The value may be merely borrowed from the dict, and fn may run host code that removes it
    // there.
    const auto held = pybind11::reinterpret_borrow<pybind11::object>(value);
    fn(PyRecordView(value, keys_for(names)));
    return true;
}

bool PyRecordView::member_list(size_t field, ListFn fn) const {
    PyObject* value = object(field);
    if (!value || (!PyList_Check(value) && !PyTuple_Check(value))) return false;
    const auto held = pybind11::reinterpret_borrow<pybind11::object>(value);
    fn(PyListView(value));
    return true;
}

PyRecordView::~PyRecordView() {
    for (PyObject* value : found_) Py_XDECREF(value);
}

// Setting walked_ first marks absent members as settled too, so they cause no second walk. The
// loop runs no host code, which matters because the dict must not change size under PyDict_Next.
void PyRecordView::walk() const {
    walked_ = true;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict_, &pos, &key, &value))
        if (const size_t field = keys_.field_of(key); field != PyKeys::npos && !found_[field]) {
            Py_INCREF(value);
            found_[field] = value;
        }
}

PyObject* PyRecordView::object(size_t field) const {
    // 20 names still use the walk, 21 use lookups. Walked members are a snapshot of the first
    // access, whereas lookups see later changes to the dict.
    if (keys_.size() <= kWalked) {
        if (!walked_) walk();
        return found_[field];
    }
    PyObject* value = PyDict_GetItemWithError(dict_, keys_[field]);  // borrowed
    // Null alone means the key is absent; only a pending Python error makes it a failure.
    if (!value && PyErr_Occurred()) throw pybind11::error_already_set();
    return value;
}

// A missing member gives an empty MemberRead, while a stored None gives one with None as its
// origin.
MemberRead PyRecordView::member(size_t field) const {
    PyObject* value = object(field);
    return value ? member_read(value) : MemberRead();
}

}  // namespace sh::py
