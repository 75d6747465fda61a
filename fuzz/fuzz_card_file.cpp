// Card files are edited by hand and by older versions: any bytes must load
// without crashing, and a loaded record must hold text keys and record sales
// only and come back unchanged from the text a save would write.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/pyish.h"
#include "base/utf8.h"
#include "cardpool/card_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto d = sh::cardpool::parse_card_text(bytes, "123456", error);
    if (!d) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Every key to send is text a buyer can receive: a lone surrogate never is.
    for (const auto& k : (*d)["keys"])
        if (!k.is_string() || sh::py_strip(k.get_ref<const std::string&>()).empty() ||
            !sh::utf8_validate(k.get_ref<const std::string&>()))
            __builtin_trap();
    for (const auto& u : (*d)["used"])
        if (!u.is_object()) __builtin_trap();
    std::string again_error;
    const auto again = sh::cardpool::parse_card_text(sh::cardpool::card_file_text(*d), "123456", again_error);
    if (!again) __builtin_trap();
    // NaN never equals itself: compare the written texts instead of the values.
    if (sh::cardpool::card_file_text(*again) != sh::cardpool::card_file_text(*d)) __builtin_trap();
    return 0;
}
