#include "py/config_store_py.h"

#include "py/host_call.h"
#include "py/json_py.h"

namespace sh::py {

namespace pb = pybind11;

Json PyConfigStore::section(std::string_view name) {
    return call_host("config_store.section", [&] {
        Json v = from_py(store_.get().attr("section")(pb::str(std::string(name))));
        return v.is_object() ? v : Json::object();
    });
}

Json PyConfigStore::get() {
    return call_host("config_store.get", [&] { return from_py(store_.get().attr("get")()); });
}

void PyConfigStore::update(const Json& patch) {
    call_host("config_store.update", [&] { store_.get().attr("update")(to_py(patch)); });
}

Json PyConfigStore::feature(std::string_view name, const Json& default_value) {
    return call_host("config_store.feature", [&] {
        return from_py(store_.get().attr("feature")(pb::str(std::string(name)), to_py(default_value)));
    });
}

}  // namespace sh::py
