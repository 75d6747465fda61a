#include "base/base64.h"

#include <array>

#include <fmt/format.h>

namespace sh {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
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
    out.resize(text.size() / 4 * 3 + 3);
    char* w = out.data();
    int quad_pos = 0;
    int pads = 0;
    unsigned left = 0;
    bool padding_done = false;
    size_t i = 0;
    // Whole groups of four data characters, the bulk of any real input.
    for (; i + 4 <= text.size(); i += 4) {
        const unsigned a = kTable[static_cast<unsigned char>(text[i])], b = kTable[static_cast<unsigned char>(text[i + 1])],
                       c = kTable[static_cast<unsigned char>(text[i + 2])], d = kTable[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) & 0x80) break;
        const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        w[0] = static_cast<char>(v >> 16);
        w[1] = static_cast<char>(v >> 8);
        w[2] = static_cast<char>(v);
        w += 3;
    }
    for (const char ch : text.substr(i)) {
        if (ch == '=') {
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) {  // padding complete: the data ends here
                padding_done = true;
                break;
            }
            continue;
        }
        const unsigned char v = kTable[static_cast<unsigned char>(ch)];
        if (v == 0xFF) continue;
        pads = 0;
        switch (quad_pos) {
            case 0: left = v; quad_pos = 1; break;
            case 1: *w++ = static_cast<char>((left << 2) | (v >> 4)); left = v & 0x0F; quad_pos = 2; break;
            case 2: *w++ = static_cast<char>((left << 4) | (v >> 2)); left = v & 0x03; quad_pos = 3; break;
            default: *w++ = static_cast<char>((left << 6) | v); left = 0; quad_pos = 0; break;
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    if (padding_done || quad_pos == 0) return true;
    if (quad_pos == 1)
        error = fmt::format(
            "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more than a multiple of 4",
            out.size() / 3 * 4 + 1);
    else
        error = "Incorrect padding";
    return false;
}

}  // namespace sh
