/*
 * Turns name/value pairs into form and query text, JSON objects into such pairs, and percent
 * escapes back into text. The escaping for form_quote and form_encode is done in
 * append_form_quoted, so both write a given byte the same way, and the result of fields_from_json
 * can go straight into form_encode. Decoding does not fully undo quoting: "a b" is quoted to
 * "a+b", which percent_decode leaves as "a+b".
 */
#include "net/form_encoding.h"

#include "base/lenient.h"
#include "base/utf8.h"

namespace sh::net {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_field_value(Fields& out, const std::string& key, const Json& value) {
    if (value.is_null()) return;
    out.emplace_back(key, lenient::host_text(value));
}

}  // namespace

void append_form_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // The unsigned value matters from 0x80 up: 0xE9 gives indexes 14 and 9, so "%E9", where a
        // signed char could index kHex below zero.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

std::string form_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    append_form_quoted(out, text);
    return out;
}

std::string form_encode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // After one pair out holds at least "=", so even a pair of empty strings is followed by
        // "&".
        if (!out.empty()) out += '&';
        append_form_quoted(out, name);
        out += '=';
        append_form_quoted(out, value);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string run;  // bytes of the current run of %XX escapes
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // Bytes are gathered before decoding: "%C3%A9" must reach the decoder as C3 A9
            // together to become U+00E9.
            run += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 3;
            continue;
        }
        if (!run.empty()) {
            out += utf8_decode_replacing(run);
            run.clear();
        }
        out += text[i];
        ++i;
    }
    if (!run.empty()) out += utf8_decode_replacing(run);
    return out;
}

Fields fields_from_json(const Json& object) {
    Fields out;
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items()) {
        // An empty list gives no pair, so its key vanishes.
        if (value.is_array()) {
            for (const auto& element : value) append_field_value(out, key, element);
        } else {
            append_field_value(out, key, value);
        }
    }
    return out;
}

}  // namespace sh::net
