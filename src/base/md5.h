#pragma once
#include <string>
#include <string_view>

namespace sh {

// RFC 1321 digest as 32 lowercase hexadecimal characters.
std::string md5_hex(std::string_view bytes);

}  // namespace sh
