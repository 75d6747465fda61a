#pragma once
// The local item list where the host keeps it: the host's config_store read
// and written without a Json copy of the section. Entries are read member by
// member from the host's dicts (py::PyRecordView), only the fourteen the
// normalisation uses; written and handed to the host as dicts built directly
// with the keys made once.
//
// Thread rule: read/write from any thread without the GIL (each takes it for
// its one host call); the dict builders with the GIL held.
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "lister/item_list.h"
#include "py/gil.h"

namespace sh::lister {

class PyItemShelf final : public ItemShelf {
public:
    explicit PyItemShelf(pybind11::object store) : store_(std::move(store)) {}  // GIL held
    LocalItems read(double now, size_t room = 0) override;
    // hand_on: the form kept is a list of copies of the dicts written (GIL-free
    // to drop: py::PyRef); `items` are released once the dicts are made.
    WrittenForm write(LocalItems& items, bool hand_on) override;
    // read() as the host's dicts, built while the records are read (the
    // locked edits never wait on it: no lock is taken); throws as read().
    pybind11::list read_dicts(double now);

private:
    py::PyRef store_;
};

// Makes the shared key objects and the entry template; at module load (GIL
// held, one thread), so that no later first use runs host code, such as a
// collection, inside a static's initialisation.
void prepare_item_shelf();

// The host's dict of one entry, and the host's list of a list (GIL held):
// a field still holding the value of the object it was read from
// (LocalItem::stored) is that object.
pybind11::object item_dict(const LocalItem& item);
pybind11::list items_list(const LocalItems& items);

// The host's value objects of many records, kept one row of fields per
// record: an entry's in the entry's fields' order (LocalItem::stored), an
// online row's in the row's members' order (OnlineRow::stored). Filled with
// the GIL held; the rows handed out by seal() may be dropped on any thread
// (they hold one PyRef).
class KeptObjects {
public:
    explicit KeptObjects(size_t fields) : fields_(fields) {}
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;
    ~KeptObjects() = default;  // GIL held
    void reserve(size_t rows);
    // A new row, every field empty; its number.
    size_t add_row();
    // Keeps `object` (borrowed; a new reference is taken) as `field` of the last row.
    void keep(size_t field, PyObject* object);
    // The rows, in the order added; the builder is empty afterwards.
    std::vector<std::shared_ptr<const void>> seal();

private:
    PyObject** slots() const;

    size_t fields_, used_ = 0;
    pybind11::object list_;  // the slots, owned references, null for an empty field; never shown to Python
};

}  // namespace sh::lister
