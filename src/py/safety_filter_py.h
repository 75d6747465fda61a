#pragma once
// The host's SafetyFilter as the core's host::SafetyFilter: each question is
// one call_host into the host object; failures throw HostError.
//
// Thread rule: the questions may be asked from any core thread without the
// GIL (each takes it for its one call); construct and object() with the GIL
// held; the object may be dropped on any thread (PyRef).
#include <pybind11/pybind11.h>

#include <memory>

#include "host/safety_filter.h"
#include "py/gil.h"

namespace sh::py {

// The host's SafetyFilter object behind the core's interface; failures throw
// HostError.
class PySafetyFilter final : public host::SafetyFilter {
public:
    explicit PySafetyFilter(pybind11::object filter) : filter_(std::move(filter)) {}
    bool is_blacklisted(std::string_view user_id) override;
    bool is_whitelisted(std::string_view user_id) override;
    pybind11::object object() const { return filter_.get(); }  // GIL held

private:
    PyRef filter_;
};

// safety.SafetyFilter(store) of the host module.
std::shared_ptr<PySafetyFilter> make_host_safety_filter(pybind11::object config_store);

}  // namespace sh::py
