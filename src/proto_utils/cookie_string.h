#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sh::proto {

using CookieMap = std::vector<std::pair<std::string, std::string>>;

// "a=1; b=2" to an insertion-ordered name -> value map. Line feeds vanish
// wherever they stand; segments without "=" or with an empty name are
// skipped; a repeated name keeps its first place and takes the last value.
CookieMap trans_cookies(std::string_view cookies_str);

}  // namespace sh::proto
