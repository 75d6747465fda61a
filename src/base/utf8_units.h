#pragma once
// UTF-8 decoded straight into code units of one width, for a caller that
// makes the buffer itself (a str of the host is built once in its final
// width, py/host_text_py.h). Inline: it runs for every text the core hands
// out, so each caller compiles it into its own loop.
//
// utf8_measure reads the code point count and the largest code point's class
// (0x7F, 0xFF, 0xFFFF or 0x10FFFF) off the lead bytes, without checking the
// text; utf8_widen then writes exactly that many units and answers false at
// the first ill-formed sequence (Unicode Table 3-7: an encoded surrogate is
// one) or a code point wider than the unit.
//
// Thread rule: none (pure functions).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sh {

struct Utf8Measure {
    size_t count = 0;
    char32_t widest = 0x7F;
};

inline Utf8Measure utf8_measure(std::string_view text) {
    // Every code point has one byte that is no continuation byte (10xxxxxx),
    // and its lead byte tells its width: C2-C3 up to U+00FF, C4-EF up to
    // U+FFFF. Eight bytes at a time; only a word with a byte 110xxxxx in it
    // is looked at byte by byte.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    size_t count = 0;
    unsigned widest = 0;
    for (; end - p >= 8; p += 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        if ((x & highs) == 0) {
            count += 8;
            continue;
        }
        const std::uint64_t continuation = x & ~(x << 1) & highs;
        count += 8 - static_cast<size_t>(((continuation >> 7) * 0x0101010101010101ull) >> 56);
        const std::uint64_t top3 = x & (x << 1) & highs;
        if (top3 & (x << 2) & (x << 3)) widest = 0xF0 > widest ? 0xF0 : widest;
        else if (top3 & (x << 2)) widest = 0xE0 > widest ? 0xE0 : widest;
        if (top3 & ~(x << 2))
            for (int k = 0; k < 8; ++k)
                if ((p[k] & 0xE0) == 0xC0) widest = p[k] > widest ? p[k] : widest;
        widest = widest < 0x80 ? 0x80 : widest;
    }
    for (; p < end; ++p) {
        count += (*p & 0xC0) != 0x80;
        widest = *p > widest ? *p : widest;
    }
    return {count, widest < 0x80 ? 0x7Fu : widest < 0xC4 ? 0xFFu : widest < 0xF0 ? 0xFFFFu : 0x10FFFFu};
}

namespace utf8_units_detail {

// Eight ASCII bytes (little-endian in `x`) as eight units.
template <typename Unit>
inline void widen8(std::uint64_t x, Unit* out) {
    if constexpr (sizeof(Unit) == 1) {
        std::memcpy(out, &x, 8);
    } else if constexpr (sizeof(Unit) == 2) {
        for (int half = 0; half < 2; ++half, x >>= 32) {
            const std::uint64_t w = (x & 0xFF) | ((x & 0xFF00) << 8) | ((x & 0xFF0000) << 16) |
                                    ((x & 0xFF000000) << 24);
            std::memcpy(out + 4 * half, &w, 8);
        }
    } else {
        for (int k = 0; k < 8; ++k) out[k] = static_cast<Unit>((x >> (8 * k)) & 0xFF);
    }
}

}  // namespace utf8_units_detail

template <typename Unit>
bool utf8_widen(std::string_view text, const Utf8Measure& measured, Unit* out) {
    static_assert(sizeof(Unit) == 1 || sizeof(Unit) == 2 || sizeof(Unit) == 4);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    if constexpr (sizeof(Unit) == 1) {
        if (measured.widest == 0x7F) {  // no byte above 0x7F: ASCII is its own units
            std::memcpy(out, p, text.size());
            return text.size() == measured.count;
        }
    }
    Unit* const out_end = out + measured.count;
    while (p < end) {
#if defined(__SSE2__)
        if constexpr (sizeof(Unit) == 2) {
            // Sixteen ASCII bytes at a time, each paired with a zero byte.
            const __m128i zero = _mm_setzero_si128();
            while (end - p >= 16 && out_end - out >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                if (_mm_movemask_epi8(v) != 0) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
                out += 16;
                p += 16;
            }
            if (p == end) break;  // the text ended on a run of sixteen
        }
#endif
        if (end - p >= 8 && out_end - out >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            if ((x & 0x8080808080808080ull) == 0) {
                utf8_units_detail::widen8(x, out);
                out += 8;
                p += 8;
                continue;
            }
        }
        if (out == out_end) return false;
        const unsigned b0 = *p;
        if (b0 < 0x80) {
            *out++ = static_cast<Unit>(b0);
            ++p;
            continue;
        }
        const size_t left = static_cast<size_t>(end - p);
        std::uint32_t cp;
        size_t n;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left < 2 || (p[1] & 0xC0) != 0x80) return false;
            cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            n = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
            cp = ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
            n = 4;
        } else {
            return false;
        }
        if (cp > static_cast<Unit>(~Unit{0})) return false;
        *out++ = static_cast<Unit>(cp);
        p += n;
    }
    return out == out_end;
}

}  // namespace sh
