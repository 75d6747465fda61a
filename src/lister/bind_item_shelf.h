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

private:
    py::PyRef store_;
};

// Makes the shared key objects and the entry template; at module load (GIL
// held, one thread), so that no later first use runs host code, such as a
// collection, inside a static's initialisation.
void prepare_item_shelf();

// The host's dict of one entry, and the host's list of a list (GIL held).
pybind11::object item_dict(const LocalItem& item);
pybind11::list items_list(const LocalItems& items);

}  // namespace sh::lister
