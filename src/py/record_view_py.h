#pragma once
// The host's dicts as core RecordViews: members are looked up in place by
// key objects made once per process (PyKeys, for the names a path reads); a
// text member is read as a view of the str's UTF-8, any other member
// converted alone (from_py). Nothing else of a dict is read or converted.
//
// Thread rule: GIL held for a view's whole life (its texts are the host's).
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/record_view.h"

namespace sh::py {

// The str objects of member names, made once and kept for the process in one
// table (interned, so that a host key equal to one is that very object).
// GIL held.
//
// key_object: a name the program holds, always kept (borrowed).
PyObject* key_object(std::string_view name);
// member_key: a name of a record the core wrote (a new reference). Names
// repeat across the records of a list: short ones are kept too, up to a
// bound, so that outside text cannot grow the table.
pybind11::object member_key(std::string_view name);

// The key objects of a list of names, in its order (GIL held).
class PyKeys;
// The PyKeys of a list of names that lives as long as the program, made at
// its first use and kept, found again by the list's address (GIL held).
const PyKeys& keys_for(MemberNames names);

class PyKeys {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    explicit PyKeys(MemberNames names);
    size_t size() const { return keys_.size(); }
    PyObject* operator[](size_t field) const { return keys_[field]; }
    // The field a dict key names: by identity (the usual case: keys are
    // interned), else by its text; npos for none.
    size_t field_of(PyObject* key) const;

private:
    std::vector<PyObject*> keys_;  // borrowed: key_object keeps them
    MemberNames names_;
};

// A dict read in place. With few names the dict is walked once at the first
// member asked and every member taken from there; with more, each is looked up.
// Nested records and lists (a list or a tuple) are viewed in place the same way.
class PyRecordView final : public RecordView {
public:
    PyRecordView(PyObject* dict, const PyKeys& keys) : dict_(dict), keys_(keys) {}  // borrowed; a dict (or subclass)
    PyRecordView(const PyRecordView&) = delete;
    PyRecordView& operator=(const PyRecordView&) = delete;
    ~PyRecordView() override;
    MemberRead member(size_t field) const override;
    bool member_record(size_t field, MemberNames names, RecordFn fn) const override;
    bool member_list(size_t field, ListFn fn) const override;
    // The member object itself (borrowed), null when absent; GIL held.
    PyObject* object(size_t field) const;

private:
    static constexpr size_t kWalked = 20;
    void walk() const;

    PyObject* dict_;
    const PyKeys& keys_;
    mutable bool walked_ = false;
    mutable PyObject* found_[kWalked] = {};  // held: reading one member may run host code that drops another
};

// A list or tuple read in place (borrowed; GIL held). An element handed to a
// reader is held while it reads (reading it may run host code that changes
// the sequence); a MemberRead of an element is valid until the next host code.
class PyListView final : public ListView {
public:
    explicit PyListView(PyObject* seq) : seq_(seq) {}  // a list or a tuple
    size_t size() const override;
    MemberRead element(size_t i) const override;
    void element_record(size_t i, MemberNames names, RecordFn fn) const override;

private:
    PyObject* seq_;
};

// fn(a view of `obj` with `names`): a dict in place, anything else as a
// record without members (GIL held).
void view_record(PyObject* obj, MemberNames names, RecordFn fn);

// A member value read as a MemberRead, with the value as its origin: texts
// in place, None, floats and truth values directly, anything else by from_py.
MemberRead member_read(PyObject* value);

// Each element of a list or tuple in place, held while `fn` runs (reading it
// may run host code that changes the sequence); false when `seq` is neither.
template <typename Fn>
bool for_each_element(PyObject* seq, Fn&& fn) {
    if (!PyList_Check(seq) && !PyTuple_Check(seq)) return false;
    const bool is_list = PyList_Check(seq);
    for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq)); ++i) {
        const auto element = pybind11::reinterpret_borrow<pybind11::object>(is_list ? PyList_GET_ITEM(seq, i)
                                                                                    : PyTuple_GET_ITEM(seq, i));
        fn(element.ptr());
    }
    return true;
}

}  // namespace sh::py
