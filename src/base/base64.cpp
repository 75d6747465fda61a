/*
 * Converts bytes to base64 text and back, with one tolerant decoder and one strict one. Both
 * decoders use tables built at compile time from the one alphabet string: kTable gives a
 * character's value, and the slot tables give that value shifted to its place in a 24-bit group.
 * base64_decode takes whole groups until the first character outside the alphabet, then goes on
 * one character at a time. base64_decode_clean has no such second path and returns false instead.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace sh {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    // Real values end at 63, so 0xFF cannot be one, and its top bit lets a single OR check four
    // characters at once.
    for (auto& v : t) v = 0xFF;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return t;
}
constexpr auto kTable = make_table();

// A character's six bits already in place for its slot of a group, so a group
// is four lookups and three ORs; bit 31 marks a character outside the alphabet.
constexpr std::array<std::uint32_t, 256> make_slot(int shift) {
    std::array<std::uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kTable[c] == 0xFF ? 0x80000000u : static_cast<std::uint32_t>(kTable[c]) << shift;
    return t;
}
constexpr auto kSlot0 = make_slot(18), kSlot1 = make_slot(12), kSlot2 = make_slot(6), kSlot3 = make_slot(0);

// For "TWFu" the values 19, 22, 5 and 46 combine to 0x4D616E, the bytes of "Man".
std::uint32_t group(const unsigned char* p) { return kSlot0[p[0]] | kSlot1[p[1]] | kSlot2[p[2]] | kSlot3[p[3]]; }
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // A single byte fills one character and the top two bits of the next; the other bits are zero.
    // "M" (0x4D) gives 19 and 16, hence "TQ==".
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64_decode(std::string_view text, std::string& out, std::string& error) {
    // Room for the largest possible result, since w is written through without a bounds check; the
    // size is cut to the bytes written after the loops.
    out.resize(text.size() / 4 * 3 + 3);
    char* w = out.data();
    int quad_pos = 0;
    int pads = 0;
    unsigned left = 0;
    bool padding_done = false;
    size_t i = 0;
    // Whole groups of four data characters, the bulk of any real input.
    for (; i + 4 <= text.size(); i += 4) {
        const unsigned a = kTable[static_cast<unsigned char>(text[i])],
                       b = kTable[static_cast<unsigned char>(text[i + 1])],
                       c = kTable[static_cast<unsigned char>(text[i + 2])],
                       d = kTable[static_cast<unsigned char>(text[i + 3])];
        // Leaves before storing any of this group, so the loop below starts at the group's first
        // character with quad_pos still 0.
        if ((a | b | c | d) & 0x80) break;
        const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        w[0] = static_cast<char>(v >> 16);
        w[1] = static_cast<char>(v >> 8);
        w[2] = static_cast<char>(v);
        w += 3;
    }
    for (const char ch : text.substr(i)) {
        if (ch == '=') {
            // pads rises only once the group has two characters. "TQ==" completes at 2 + 2 and
            // "TWE=" at 3 + 1.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) {  // padding complete: the data ends here
                padding_done = true;
                break;
            }
            continue;
        }
        const unsigned char v = kTable[static_cast<unsigned char>(ch)];
        if (v == 0xFF) continue;
        // A data character after an unfinished padding restarts the count; a skipped character
        // does not.
        pads = 0;
        // left carries the bits not yet written: six after the first character of a group, four
        // after the second, two after the third.
        switch (quad_pos) {
            case 0:
                left = v;
                quad_pos = 1;
                break;
            case 1:
                *w++ = static_cast<char>((left << 2) | (v >> 4));
                left = v & 0x0F;
                quad_pos = 2;
                break;
            case 2:
                *w++ = static_cast<char>((left << 4) | (v >> 2));
                left = v & 0x03;
                quad_pos = 3;
                break;
            default:
                *w++ = static_cast<char>((left << 6) | v);
                left = 0;
                quad_pos = 0;
                break;
        }
    }
    // On failure too, out keeps the bytes decoded so far.
    out.resize(static_cast<size_t>(w - out.data()));
    if (padding_done || quad_pos == 0) return true;
    // Here out holds whole groups only, so the count can be worked back: 6 bytes and one stray
    // character give 6 / 3 * 4 + 1 = 9.
    if (quad_pos == 1)
        error = fmt::format(
            "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more than a multiple of 4",
            out.size() / 3 * 4 + 1);
    else error = "Incorrect padding";
    return false;
}

bool base64_decode_clean(std::string_view text, std::string& out) {
    const size_t n = text.size();
    if (n == 0 || n % 4 != 0) {
        out.clear();
        return n == 0;
    }
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t groups = n / 4 - 1;  // the last one may hold padding
    out.resize(groups * 3 + 4);       // one spare byte: each group is stored as four
    char* w = out.data();
    std::uint32_t bad = 0;
    for (size_t g = 0; g < groups; ++g, p += 4, w += 3) {
        const std::uint32_t v = group(p);
        // Errors are gathered and tested once after the loop, which keeps the loop free of
        // branches. The shift below drops the mark in bit 31, so it must be saved first.
        bad |= v;
        // Puts the first byte lowest in memory on a little-endian machine: 0x4D616E is stored as
        // 4D 61 6E 00, and the next group or the last one overwrites the zero.
        const std::uint32_t be = __builtin_bswap32(v << 8);
        std::memcpy(w, &be, 4);
    }
    if (bad & 0x80000000u) return false;
    // The last group: four characters, or three and "=", or two and "==".
    const int pads = (p[3] == '=') + (p[3] == '=' && p[2] == '=');
    // "A" has the value 0, so it can replace padding without changing the bits. An "=" anywhere
    // else stays in place and is caught by the mark.
    const unsigned char last[4] = {p[0], p[1], static_cast<unsigned char>(pads == 2 ? 'A' : p[2]),
                                   static_cast<unsigned char>(pads ? 'A' : p[3])};
    const std::uint32_t v = group(last);
    if (v & 0x80000000u) return false;
    w[0] = static_cast<char>(v >> 16);
    w[1] = static_cast<char>(v >> 8);
    w[2] = static_cast<char>(v);
    // Drops the spare byte and one byte for each "=": "TQ==" alone gives 0 + 3 - 2 = 1 byte.
    out.resize(groups * 3 + 3 - static_cast<size_t>(pads));
    return true;
}

}  // namespace sh
