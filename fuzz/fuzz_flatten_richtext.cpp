// Item descriptions from the marketplace: rich-text JSON, quoted JSON, HTML
// and text of any size and depth flatten within the limits, never crash, and
// come out as clean text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/pyish.h"
#include "base/utf8.h"
#include "item_plans/richtext.h"

namespace {

void check_clean(const std::string& out, size_t limit) {
    if (sh::utf8_length(out) > limit) __builtin_trap();
    if (!out.empty()) {
        size_t pos = 0;
        if (sh::py_isspace(sh::utf8_next(out, pos))) __builtin_trap();  // never begins with white space
    }
    // A run of empty lines shrinks to one; invisible characters are gone.
    if (out.find("\n\n\n") != std::string::npos) __builtin_trap();
    for (std::string_view zw : {"\u200b", "\u200c", "\u200d", "\u2060", "\ufeff", "\r"})
        if (out.find(zw) != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_clean(sh::plans::flatten_richtext(input), 5000);
    check_clean(sh::plans::flatten_richtext(input, 7), 7);
    // The same text stored once more as a JSON string.
    std::string quoted = "\"";
    for (char c : input) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        quoted += c;
    }
    quoted += '"';
    check_clean(sh::plans::flatten_richtext(std::string_view(quoted)), 5000);
    return 0;
}
