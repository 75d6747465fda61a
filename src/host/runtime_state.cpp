/*
 * Computes a counter's next value from its current one and writes it with the caller's other
 * fields in one update.
 */
#include "host/runtime_state.h"

namespace sh::host {

Json counter_plus_one(RuntimeState& state, std::string_view name) {
    const Json v = state.attribute(name);
    // Tested before the signed case because is_number_integer also accepts unsigned values. 41
    // gives 42, 1.5 gives 2.5, and "7" or null gives 1.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() + 1;
    if (v.is_number_integer()) return v.get<std::int64_t>() + 1;
    if (v.is_number_float()) return v.get<double>() + 1.0;
    return 1;
}

void RuntimeState::count_up(std::string_view counter, const Json& also) {
    Json fields = Json::object();
    fields[std::string(counter)] = counter_plus_one(*this, counter);
    // Runs after the counter is set, so a member of the same name replaces the increment.
    if (also.is_object())
        for (const auto& [key, value] : also.items()) fields[key] = value;
    update(fields);
}

}  // namespace sh::host
