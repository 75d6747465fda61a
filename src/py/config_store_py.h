#pragma once
// The host's config_store as the core's host::ConfigStore: each operation is
// one call_host into the host object, answers converted with from_py/to_py;
// the host's exception travels as a PyHostError.
//
// Thread rule: the operations may be called from any core thread without the
// GIL (each takes it for its one call); construct and object() with the GIL
// held; the object may be dropped on any thread (PyRef).
#include <pybind11/pybind11.h>

#include "host/config_store.h"
#include "py/gil.h"

namespace sh::py {

// The host's config_store object behind the core's interface.
class PyConfigStore final : public host::ConfigStore {
public:
    explicit PyConfigStore(pybind11::object store) : store_(std::move(store)) {}
    Json section(std::string_view name) override;
    Json get() override;
    void update(const Json& patch) override;
    Json feature(std::string_view name, const Json& default_value) override;
    // Compares the host's value in place; converts it only when it differs.
    std::optional<Json> member_unless_same(std::string_view name, std::string_view key, const Json* known) override;
    // Converts only the members asked for.
    Json section_members(std::string_view name, std::initializer_list<std::string_view> keys) override;
    // The Python object, for handing the same store on (GIL held).
    pybind11::object object() const { return store_.get(); }

private:
    PyRef store_;
};

}  // namespace sh::py
