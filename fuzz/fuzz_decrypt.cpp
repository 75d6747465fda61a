// decrypt must turn any text into valid JSON text without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "proto_utils/sync_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Both the raw bytes (as base64 text) and their base64 form reach the decoder.
    const std::string out = sh::proto::decrypt(input);
    if (!sh::utf8_validate(out)) __builtin_trap();
    sh::parse_json(out);  // throws (and so aborts the fuzzer) on anything but JSON text
    return 0;
}
