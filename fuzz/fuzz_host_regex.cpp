// Seller patterns and buyer texts are outside input: any pattern, translated
// from the host's dialect, either compiles or is refused, and any search ends
// (a hit, no hit, or a limit) without a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/regex.h"
#include "base/regex_dialect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // pattern \0 text
    const size_t cut = input.find('\0');
    const std::string pattern = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string("价格 hello 123") : input.substr(cut + 1);

    const auto translated = sh::translate_host_regex(pattern);
    if (translated.origin.size() != translated.text.size() + 1) __builtin_trap();
    for (size_t at : translated.origin)
        if (at > pattern.size()) __builtin_trap();

    sh::RegexOptions options;
    options.caseless = (size & 1) != 0;
    options.match_limit = 100'000;
    try {
        const sh::Regex re(pattern, options);
        try {
            const bool hit = re.contains(text);
            const auto m = re.search(text);
            if (hit != m.has_value()) __builtin_trap();
            if (m && (m->start() > m->end() || m->end() > text.size())) __builtin_trap();
            (void)re.replace_all(text, "-");
        } catch (const sh::RegexMatchError&) {
        }
    } catch (const sh::RegexError& e) {
        if (e.position > pattern.size()) __builtin_trap();
    }
    return 0;
}
