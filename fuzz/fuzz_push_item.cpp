// A decoded push is outside input: whatever it holds, the item search and
// the log digest answer without crashing, an item id found is 6 to 20
// digits, a title at most 80 characters, and the digest stays within its cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "live_link/buyer_tracking.h"
#include "live_link/item_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sh::Json push;
    try {
        push = sh::parse_json(text);
    } catch (const sh::JsonError&) {
        push = sh::Json(sh::utf8_decode_replacing(text));  // as a text node
    }
    if (const auto hit = sh::live::extract_item(push)) {
        const size_t digits = sh::utf8_length(hit->item_id);
        if (digits < 6 || digits > 20) __builtin_trap();
        if (sh::utf8_length(hit->title) > sh::live::kMaxTitleChars) __builtin_trap();
    }
    (void)sh::live::item_id_from_text(text.size() < 4096 ? sh::utf8_decode_replacing(text) : std::string());
    const std::string line = sh::live::brief(push, 200);
    if (sh::utf8_length(line) > 201) __builtin_trap();
    return 0;
}
