#pragma once
// UTF-8 text handling. Text in the core is UTF-8 in std::string; lengths and
// cuts that the host would measure in characters count code points here.
#include <cstddef>
#include <string>
#include <string_view>

namespace sh {

void append_utf8(std::string& out, char32_t cp);

// Bytes to valid UTF-8: every maximal ill-formed subsequence becomes one
// U+FFFD (the Unicode Standard's recommended substitution), as the host's
// decode(errors="replace") does.
std::string utf8_decode_replacing(std::string_view bytes);

// Strict check. On failure `error` receives the host codec's message, e.g.
// "'utf-8' codec can't decode byte 0xc1 in position 0: invalid start byte".
bool utf8_validate(std::string_view bytes, std::string* error = nullptr);
// The same check as the host's decode(errors="surrogatepass"): an encoded
// surrogate, the core's form of a lone surrogate the host handed over, passes;
// any other ill-formed byte fails with the same message. `passed`, when
// given, tells whether the bytes held an encoded surrogate.
bool utf8_validate_surrogatepass(std::string_view bytes, std::string* error = nullptr, bool* passed = nullptr);

// Reads one code point at `pos` and moves past it. Lenient: encoded surrogates
// (what the host hands over for lone surrogates) are returned as such; a byte
// that starts no sequence yields U+FFFD and moves one byte.
char32_t utf8_next(std::string_view text, size_t& pos);

size_t utf8_length(std::string_view text);
// The first `count` code points (all of the text if it is shorter).
std::string_view utf8_prefix(std::string_view text, size_t count);

std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

}  // namespace sh
