/*
 * Reads a setting from the environment; an unset or empty variable yields the default.
 */
#include "base/settings.h"

#include <cstdlib>

namespace sh {

std::string setting(const char* env_name, std::string_view default_value) {
    const char* v = std::getenv(env_name);
    if (v && *v) return v;
    return std::string(default_value);
}

}  // namespace sh
