/*
 * Default bodies for the store's narrow reads, and the rule by which a patch changes a document.
 * Each read takes one copy from section() and moves the wanted values out of it.
 */
#include "host/config_store.h"

#include "base/json_same.h"

namespace sh::host {

std::optional<Json> ConfigStore::member_unless_same(std::string_view name, std::string_view key, const Json* known) {
    Json s = section(name);
    const auto it = s.find(key);
    Json value = it != s.end() ? std::move(*it) : Json();
    // An absent key has already become null here, so absent and stored null compare alike.
    if (known && json_same(value, *known)) return std::nullopt;
    return value;
}

Json ConfigStore::section_members(std::string_view name, std::initializer_list<std::string_view> keys) {
    Json s = section(name);
    Json out = Json::object();
    for (std::string_view key : keys) {
        const auto it = s.find(key);
        if (it != s.end()) out[std::string(key)] = std::move(*it);
    }
    return out;
}

void deep_merge(Json& target, const Json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        auto it = target.find(key);
        // Patching {"a":{"x":1,"y":2}} with {"a":{"x":5}} recurses and keeps y; a null in the
        // patch is stored, not taken as a deletion.
        if (it != target.end() && it->is_object() && value.is_object()) deep_merge(*it, value);
        else target[key] = value;
    }
}

}  // namespace sh::host
