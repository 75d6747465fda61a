/*
 * Encodes, checks, repairs and counts UTF-8 text. Two decoders stand side by side: scan_one is
 * strict and serves utf8_decode_replacing and, through validate, both validating functions, while
 * utf8_next is lenient and drives the length, the prefix and the conversion to UTF-32. Text that
 * the strict side rejects can therefore still be walked by the lenient one. Positions are byte
 * offsets throughout, and no state is kept between calls.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace sh {

// Does no range check: a surrogate takes the three-byte branch like its neighbours, so one read by
// utf8_next is written back as the same bytes. U+20AC gives E2 (0xE0 | 2), 82 (0x80 | 2) and AC
// (0x80 | 0x2C).
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// `length` is at least 1 for every kind, so a caller that adds it to its position makes progress
// even on bad input. `cp` is the decoded value only with kOk.
struct Scan {
    enum Kind { kOk, kBadStart, kBadContinuation, kTruncated } kind;
    size_t length;  // bytes consumed: the sequence, or the maximal ill-formed subpart
    char32_t cp;
};

// One step of the well-formedness table (Unicode Table 3-7).
Scan scan_one(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {Scan::kOk, 1, b0};
    int need;
    // These bounds hold for the first continuation byte alone. The lead bytes that narrow them
    // shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {Scan::kBadStart, 1, 0xFFFD};
    }
    size_t i = 1;
    for (int k = 0; k < need; ++k, ++i) {
        if (pos + i >= s.size()) return {Scan::kTruncated, i, 0xFFFD};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        // The offending byte is not counted, so the caller scans it again as a possible start: E2
        // 82 41 fails with length 2, and 41 is then read as a letter.
        if (b < l || b > h) return {Scan::kBadContinuation, i, 0xFFFD};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {Scan::kOk, i, cp};
}

}  // namespace

std::string utf8_decode_replacing(std::string_view bytes) {
    std::string out;
    // Only a first guess: a lone bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t run = pos;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        if (run > pos) {
            out.append(bytes.data() + pos, run - pos);
            pos = run;
            if (pos >= bytes.size()) break;
        }
        const Scan sc = scan_one(bytes, pos);
        if (sc.kind == Scan::kOk) out.append(bytes.data() + pos, sc.length);
        else append_utf8(out, 0xFFFD);
        pos += sc.length;
    }
    return out;
}

namespace {
// Index of the first byte at or after `pos` that is not ASCII.
size_t skip_ascii(std::string_view s, size_t pos) {
    while (pos + 8 <= s.size()) {
        std::uint64_t chunk;
        std::memcpy(&chunk, s.data() + pos, 8);
        // Tests the top bit of all eight bytes at once, whatever the byte order; the byte loop
        // below then finds the exact place.
        if (chunk & 0x8080808080808080ull) break;
        pos += 8;
    }
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
    return pos;
}

// ED A0 80 - ED BF BF: what UTF-8 would be for U+D800 - U+DFFF.
bool encoded_surrogate_at(std::string_view s, size_t pos) {
    if (pos + 3 > s.size() || static_cast<unsigned char>(s[pos]) != 0xED) return false;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]), b2 = static_cast<unsigned char>(s[pos + 2]);
    return b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

// As the host's decoder: strict first; with `surrogates` a failure at an
// encoded surrogate passes it, any other keeps the strict message.
bool validate(std::string_view bytes, std::string* error, bool surrogates, bool* passed) {
    size_t pos = 0;
    while ((pos = skip_ascii(bytes, pos)) < bytes.size()) {
        const Scan sc = scan_one(bytes, pos);
        if (sc.kind == Scan::kOk) {
            pos += sc.length;
            continue;
        }
        // The strict scan stops at ED A0 80 with length 1, because ED allows no second byte above
        // 9F. The whole triple is therefore tested here and skipped by 3, not by the scan's
        // length.
        if (surrogates && encoded_surrogate_at(bytes, pos)) {
            if (passed) *passed = true;
            pos += 3;
            continue;
        }
        if (error) {
            const char* reason = sc.kind == Scan::kBadStart    ? "invalid start byte"
                                 : sc.kind == Scan::kTruncated ? "unexpected end of data"
                                                               : "invalid continuation byte";
            if (sc.length == 1)
                *error = fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                                     static_cast<unsigned char>(bytes[pos]), pos, reason);
            else
                *error = fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", pos, pos + sc.length - 1,
                                     reason);
        }
        return false;
    }
    return true;
}

}  // namespace

bool utf8_validate(std::string_view bytes, std::string* error) { return validate(bytes, error, false, nullptr); }

bool utf8_validate_surrogatepass(std::string_view bytes, std::string* error, bool* passed) {
    // validate only ever sets the flag to true, so it is cleared first. It may be true even when
    // the check fails at a later byte.
    if (passed) *passed = false;
    return validate(bytes, error, true, passed);
}

// The caller must keep `pos` below the size, as the first byte is read unchecked.
char32_t utf8_next(std::string_view s, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int need;
    char32_t cp;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if (b0 >= 0xC0 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
        need = 3;
        cp = b0 & 0x07;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // `pos + need` is the index of the sequence's last byte, hence >= and not >.
    if (pos + need >= s.size()) {  // truncated sequence
        ++pos;
        return 0xFFFD;
    }
    for (int k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            // Moves one byte, not past the bytes already matched, so E2 82 41 yields U+FFFD twice
            // and then 41, where utf8_decode_replacing writes a single U+FFFD.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += need + 1;
    return cp;
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
    return n;
}

// The result is a view into the caller's text, valid only as long as that storage, and it ends
// between two steps of utf8_next.
std::string_view utf8_prefix(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t n = 0; n < count && pos < text.size(); ++n) utf8_next(text, pos);
    return text.substr(0, pos);
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    // Each step consumes at least one byte, so the byte count is an upper bound and the string
    // never regrows.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) out += utf8_next(text, pos);
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

}  // namespace sh
