/*
 * Rewrites a regex from the host's dialect for PCRE2 in one left-to-right pass, changing selected
 * constructs and copying the rest byte for byte. Whether the pass is inside a bracketed set
 * decides how several escapes and brackets are treated. Beside the text it builds a map from
 * output bytes to source offsets, which the Regex constructor uses to report a compile error at a
 * position in the caller's own pattern.
 */
#include "base/regex_dialect.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sh {

namespace {

// The host's white space (its str.isspace), which PCRE2's \s does not quite
// match (it lacks U+001C..U+001F and has U+180E).
constexpr const char* kHostSpaces =
    "\\t-\\r\\x1c-\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False when fewer than count characters remain, so a cut-off escape is left to the generic copy.
bool hex_run(std::string_view p, size_t from, size_t count) {
    if (from + count > p.size()) return false;
    for (size_t k = from; k < from + count; ++k)
        if (!is_hex(p[k])) return false;
    return true;
}

// \N{NAME}: the host looks names up case-insensitively, aliases included.
bool code_point_named(std::string_view name, UChar32& cp) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    // ICU wants a null-terminated name, which a string_view does not promise.
    const std::string z(name);
    for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        // Reset for each lookup, because ICU functions return at once when handed an earlier
        // failure.
        UErrorCode err = U_ZERO_ERROR;
        const UChar32 found = u_charFromName(choice, z.c_str(), &err);
        if (U_SUCCESS(err) && found >= 0) {
            cp = found;
            return true;
        }
    }
    return false;
}

// Appends text and origins together, so the two stay equal in length until the closing entry is
// added.
class Writer {
public:
    explicit Writer(TranslatedPattern& out) : out_(out) {}
    void emit(std::string_view s, size_t from) {
        out_.text += s;
        // Each byte of a replacement maps to the start of the construct it replaces.
        out_.origin.insert(out_.origin.end(), s.size(), from);
    }
    // Copies source bytes one for one.
    void copy(std::string_view p, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            out_.text += p[k];
            out_.origin.push_back(k);
        }
    }

private:
    TranslatedPattern& out_;
};

}  // namespace

TranslatedPattern translate_host_regex(std::string_view p) {
    TranslatedPattern out;
    out.text.reserve(p.size() + 8);
    out.origin.reserve(p.size() + 9);
    Writer w(out);
    bool in_set = false;
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            // A lone trailing backslash is passed on for PCRE2 to reject.
            if (i + 1 >= p.size()) {
                w.copy(p, i, i + 1);
                ++i;
                continue;
            }
            const char e = p[i + 1];
            // PCRE2's \Z also matches before a final line feed; \z matches only at the very end.
            if (e == 'Z' && !in_set) {
                w.emit("\\z", i);
                i += 2;
                continue;
            }
            // Inside a set the ranges are spliced in without brackets. \S there cannot be written
            // as such a list, so it falls through and is copied as it stands.
            if (e == 's' || (e == 'S' && !in_set)) {
                if (in_set) {
                    w.emit(kHostSpaces, i);
                } else {
                    w.emit(std::string(e == 's' ? "[" : "[^") + kHostSpaces + "]", i);
                }
                i += 2;
                continue;
            }
            // PCRE2 reads \v as a class of vertical spaces, not the single character U+000B.
            if (e == 'v') {
                w.emit("\\x0b", i);
                i += 2;
                continue;
            }
            if ((e == 'u' && hex_run(p, i + 2, 4)) || (e == 'U' && hex_run(p, i + 2, 8))) {
                const size_t n = e == 'u' ? 4 : 8;
                w.emit(fmt::format("\\x{{{}}}", p.substr(i + 2, n)), i);
                i += 2 + n;
                continue;
            }
            if (e == 'N' && i + 2 < p.size() && p[i + 2] == '{') {
                const size_t close = p.find('}', i + 3);
                UChar32 cp = 0;
                // An unknown name or a missing brace falls through to the plain copy below.
                if (close != std::string_view::npos && code_point_named(p.substr(i + 3, close - i - 3), cp)) {
                    w.emit(fmt::format("\\x{{{:x}}}", static_cast<unsigned>(cp)), i);
                    i = close + 1;
                    continue;
                }
            }
            // Any other escape: the backslash and the whole character after it.
            size_t next = i + 1;
            // Taking the escaped character along keeps \[ and \] from opening or closing a set and
            // never splits a multi-byte character.
            utf8_next(p, next);
            w.copy(p, i, next);
            i = next;
            continue;
        }
        if (in_set) {
            if (c == ']') in_set = false;
            if (c == '[') {
                // Escaped so that PCRE2 does not take text such as [:alpha:] within a set for a
                // POSIX class.
                w.emit("\\[", i);
            } else {
                w.copy(p, i, i + 1);
            }
            ++i;
            continue;
        }
        if (c == '[') {
            in_set = true;
            size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member, not the end
            w.copy(p, i, j);
            i = j;
            continue;
        }
        // A missing lower bound is spelled out: {,3} becomes {0,3}, and {,} becomes {0,}.
        if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
            size_t k = i + 2;
            while (k < p.size() && is_digit(p[k])) ++k;
            if (k < p.size() && p[k] == '}') {
                w.emit("{0,", i);
                w.copy(p, i + 2, k + 1);
                i = k + 1;
                continue;
            }
        }
        if (c == '(' && i + 2 < p.size() && p[i + 1] == '?') {
            size_t j = i + 2;
            while (j < p.size() && std::string_view("aiLmsux-").find(p[j]) != std::string_view::npos) ++j;
            // Only a run of flag letters closed by ")" or ":" counts, so groups such as (?=x) are
            // copied unchanged.
            if (j > i + 2 && j < p.size() && (p[j] == ')' || p[j] == ':')) {
                std::string letters;
                for (size_t k = i + 2; k < j; ++k)
                    if (p[k] != 'u') letters += p[k];
                // The lengths differ only if a "u" was dropped: (?iu) becomes (?i), while (?i) is
                // left to the plain copy.
                if (letters.size() != j - i - 2) {
                    if (letters.empty() || letters == "-") {
                        // With no flags left, (?u: still opens a group and becomes (?:, but (?u)
                        // vanishes entirely.
                        if (p[j] == ':') w.emit("(?:", i);
                    } else {
                        w.emit("(?" + letters + p[j], i);
                    }
                    i = j + 1;
                    continue;
                }
            }
        }
        w.copy(p, i, i + 1);
        ++i;
    }
    // One entry past the text lets an error offset at its very end map to the pattern's end, and
    // keeps the map non-empty for an empty pattern.
    out.origin.push_back(p.size());
    return out;
}

}  // namespace sh
