#pragma once
// The host's event store object as host::EventStore: add_event is one
// call_host into the object, every field passed by name; the host's
// exception travels as a PyHostError.
//
// Thread rule: add_event may be called from any core thread without the GIL
// (it takes it for its one call); construct and object() with the GIL held;
// the object may be dropped on any thread (PyRef).
#include <pybind11/pybind11.h>

#include "host/event_store.h"
#include "py/gil.h"

namespace sh::py {

class PyEventStore final : public host::EventStore {
public:
    explicit PyEventStore(pybind11::object store) : store_(std::move(store)) {}
    void add_event(const host::EventRecord& event) override;
    // The Python object, for handing the same store back (GIL held).
    pybind11::object object() const { return store_.get(); }

private:
    PyRef store_;
};

}  // namespace sh::py
