// decrypt must turn any text into valid JSON text without crashing, and the
// one-pass MessagePack writer must agree with the tree decoder on every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf8.h"
#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/msgpack_to_json.h"
#include "proto_utils/sync_decode.h"

namespace {

void check_json_text(const std::string& out) {
    if (!sh::utf8_validate(out)) __builtin_trap();
    sh::parse_json(out);  // throws, and so aborts the run, on anything but JSON text
}

// The fuzz input taken as the decoded bytes of a push.
void check_paths_agree(const std::string& raw) {
    std::string streamed;
    const auto result = sh::proto::msgpack_to_json(raw, streamed);
    std::string tree;
    bool tree_ok = true;
    try {
        sh::proto::MessagePackDecoder decoder(raw);
        tree = sh::proto::msg_to_json(decoder.decode());
    } catch (const std::exception&) {
        tree_ok = false;
    }
    if (result == sh::proto::StreamResult::written && (!tree_ok || tree != streamed)) __builtin_trap();
    if (result == sh::proto::StreamResult::failed && tree_ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_json_text(sh::proto::decrypt(input));
    check_json_text(sh::proto::decrypt(sh::base64_encode(input)));
    check_paths_agree(input);
    return 0;
}
