/*
 * Decodes character references in one pass from left to right. The text between ampersands is
 * copied as it stands; at each ampersand decode_at() tries a numeric or a named reference, appends
 * the result and returns where to go on. Returning the ampersand's own index means that nothing
 * was decoded or appended, and the caller then writes the ampersand itself. Names and numeric
 * replacements come from sorted tables through binary search, so those tables must stay sorted.
 * Decoded text is not scanned again, so "&amp;lt;" gives "&lt;".
 */
#include "item_plans/html_unescape.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "item_plans/html_entities.h"

namespace sh::plans {

namespace {

constexpr size_t kMaxNameLength = 32;  // characters of a named reference before its ';'

std::u32string_view lookup_named(std::u32string_view name) {
    // Every known name is ASCII.
    char buf[kMaxNameLength + 2];
    // The longest name decode_at() passes is 32 characters plus ';', 33 in all, which fits the 34
    // bytes of buf.
    if (name.size() > sizeof buf) return {};
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] >= 0x80) return {};
        buf[i] = static_cast<char>(name[i]);
    }
    const std::string_view key(buf, name.size());
    const HtmlEntity* begin = kHtml5Entities;
    const HtmlEntity* end = kHtml5Entities + kHtml5EntityCount;
    const HtmlEntity* it =
        std::lower_bound(begin, end, key, [](const HtmlEntity& e, std::string_view k) { return e.name < k; });
    if (it == end || it->name != key) return {};
    // Values are at most two code points; decode into a per-thread buffer.
    thread_local std::u32string decoded;
    // The returned view points into this buffer, and the next successful lookup on the same thread
    // overwrites it. Callers must append the value before looking up again. An empty view means
    // that the name is unknown.
    decoded = utf8_to_u32(it->value);
    return decoded;
}

bool dropped_codepoint(char32_t cp) {
    return std::binary_search(kHtml5DroppedCodepoints, kHtml5DroppedCodepoints + kHtml5DroppedCodepointCount, cp);
}

void append_numeric(std::u32string& out, char32_t num, bool too_large) {
    if (!too_large) {
        const HtmlCharrefFix* begin = kHtml5CharrefFixes;
        const HtmlCharrefFix* end = kHtml5CharrefFixes + kHtml5CharrefFixCount;
        const HtmlCharrefFix* it =
            std::lower_bound(begin, end, num, [](const HtmlCharrefFix& f, char32_t c) { return f.code < c; });
        // The replacement table comes first, so a code listed there gets its substitute before the
        // range and drop checks below can act on it.
        if (it != end && it->code == num) {
            out += utf8_to_u32(it->value);
            return;
        }
    }
    if (too_large || (num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
        out += U'\uFFFD';
        return;
    }
    if (dropped_codepoint(num)) return;
    out += num;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Setting bit 0x20 turns an upper-case letter into lower case: 'F' becomes 'f', and 'f' - 'a' + 10
// is 15.
unsigned hex_value(char32_t c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Characters that end a reference name.
bool name_char(char32_t c) {
    return !(c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';');
}

// One reference starting at text[amp] == '&'. Appends its decoding and
// returns the index after it, or returns amp when nothing there is a reference.
size_t decode_at(const std::u32string& text, size_t amp, std::u32string& out) {
    const size_t n = text.size();
    size_t p = amp + 1;
    if (p < n && text[p] == '#') {
        size_t q = p + 1;
        // The x counts only when a hex digit follows. In "&#x;" it does not, so the decimal path
        // finds no digit and the text stays as written.
        const bool hex = q + 1 < n && (text[q] == 'x' || text[q] == 'X') && is_hex(text[q + 1]);
        if (hex) ++q;
        const size_t digits_start = q;
        char32_t num = 0;
        bool too_large = false;  // any value beyond the code space decodes the same
        while (q < n && (hex ? is_hex(text[q]) : is_digit(text[q]))) {
            // Adding up stops once the value passes 0x10FFFF, so num cannot wrap round: the
            // largest possible step gives 0x10FFFFF. The remaining digits are still consumed as
            // part of the reference.
            if (!too_large) {
                num = num * (hex ? 16 : 10) + (hex ? hex_value(text[q]) : text[q] - '0');
                if (num > 0x10FFFF) too_large = true;
            }
            ++q;
        }
        if (q == digits_start) return amp;
        if (q < n && text[q] == ';') ++q;
        append_numeric(out, num, too_large);
        return q;
    }
    size_t q = p;
    while (q < n && q - p < kMaxNameLength && name_char(text[q])) ++q;
    if (q == p) return amp;
    if (q < n && text[q] == ';') ++q;
    const std::u32string_view name(text.data() + p, q - p);
    if (auto value = lookup_named(name); !value.empty()) {
        out += value;
        return q;
    }
    // The longest known prefix of at least two characters, the rest kept.
    for (size_t len = name.size() - 1; len > 1; --len) {
        if (auto value = lookup_named(name.substr(0, len)); !value.empty()) {
            out += value;
            out += name.substr(len);
            return q;
        }
    }
    // The unknown name is copied here and skipped as a whole; it cannot contain another '&', since
    // name_char() stops there.
    out += U'&';
    out += name;
    return q;
}

}  // namespace

std::u32string html_unescape(const std::u32string& text) {
    if (text.find(U'&') == std::u32string::npos) return text;
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find(U'&', i);
        if (amp == std::u32string::npos) {
            out.append(text, i, std::u32string::npos);
            break;
        }
        out.append(text, i, amp - i);
        const size_t next = decode_at(text, amp, out);
        if (next == amp) {
            out += U'&';
            // Going on one past the ampersand guarantees progress and lets the following
            // characters be read as plain text.
            i = amp + 1;
        } else {
            i = next;
        }
    }
    return out;
}

}  // namespace sh::plans
