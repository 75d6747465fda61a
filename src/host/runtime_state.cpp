#include "host/runtime_state.h"

#include "base/pyish.h"

namespace sh::host {

Json counter_plus_one(RuntimeState& state, std::string_view name) {
    const Json v = state.attribute(name);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() + 1;
    if (v.is_number_integer()) return v.get<std::int64_t>() + 1;
    if (v.is_number_float()) return v.get<double>() + 1.0;
    return 1;
}

std::string text_attribute(RuntimeState& state, std::string_view name) {
    const Json v = state.attribute(name);
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return py_str(v);
}

}  // namespace sh::host
