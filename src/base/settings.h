#pragma once
// Deployment settings: environment variables with the production values as
// defaults. Tests point them at loopback fakes.
#include <string>
#include <string_view>

namespace sh {

std::string setting(const char* env_name, std::string_view default_value);

}  // namespace sh
