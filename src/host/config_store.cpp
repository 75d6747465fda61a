#include "host/config_store.h"

namespace sh::host {

void deep_merge(Json& target, const Json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        auto it = target.find(key);
        if (it != target.end() && it->is_object() && value.is_object())
            deep_merge(*it, value);
        else
            target[key] = value;
    }
}

}  // namespace sh::host
