// The cookie parser on any text: no crash, names never empty, no line feeds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto_utils/cookie_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, value] : sh::proto::trans_cookies(input)) {
        if (name.empty()) __builtin_trap();
        if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
