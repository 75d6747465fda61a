/*
 * Converts header values between wire bytes and UTF-8 text with stateless functions; pure ASCII is
 * copied as it is, being the same in both forms.
 */
#include "net/header_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace sh::net {

namespace {

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string header_text(std::string_view bytes) {
    if (all_ascii(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    // The cast keeps byte 0xE9 at U+00E9, written as C3 A9; a negative char would give another
    // code point.
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string header_bytes(std::string_view text) {
    if (all_ascii(text) || !utf8_validate(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8_next(text, pos);
        // One character above U+00FF discards the bytes built so far, so the result is never a mix
        // of Latin-1 and UTF-8.
        if (cp > 0xFF) return std::string(text);
        out.push_back(static_cast<char>(cp));
    }
    return out;
}

std::string cookie_header_bytes(std::string_view text) {
    if (all_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(';', start);
        out += header_bytes(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += ';';
        start = end + 1;
    }
}

}  // namespace sh::net
