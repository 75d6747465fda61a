#pragma once
// The host's RuntimeState as the core's host::RuntimeState: each operation
// is one call_host into the host object; the host's exception travels as a
// PyHostError.
//
// Thread rule: the operations may be called from any core thread without the
// GIL (each takes it for its one call); construct, make_host_runtime_state
// and object() with the GIL held; the object may be dropped on any thread.
#include <pybind11/pybind11.h>

#include <memory>

#include "host/runtime_state.h"
#include "py/gil.h"

namespace sh::py {

// The host's RuntimeState object behind the core's interface. Failures of the
// host throw HostError (PyHostError).
class PyRuntimeState final : public host::RuntimeState {
public:
    explicit PyRuntimeState(pybind11::object state) : state_(std::move(state)) {}
    void update(const Json& fields) override;
    Json attribute(std::string_view name) override;
    Json snapshot() override;
    void add_reply_log(const host::ReplyLogEntry& entry) override;
    void count_up(std::string_view counter, const Json& also) override;
    void add_order(const host::OrderLogEntry& entry) override;
    // The host object behind a PyEventStore handle (None for any other).
    void attach_store(const std::shared_ptr<host::EventStore>& store, std::string_view account_id,
                      std::string_view account_name) override;
    // The Python object, for handing the same state on (GIL held).
    pybind11::object object() const { return state_.get(); }

private:
    PyRef state_;
};

// A new RuntimeState of the host module `state` (GIL held).
std::shared_ptr<PyRuntimeState> make_host_runtime_state();

}  // namespace sh::py
