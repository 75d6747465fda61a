#pragma once
// UTF-8 that the core wrote (JSON text, mostly ASCII) as a new str, built
// once in its final width: one pass finds the length and the widest
// character, one writes the characters. Text that turns out not to be
// well-formed (an encoded lone surrogate among it) goes to the host's decoder
// under the toolkit's one rule (py/host_text_py.h).
//
// Thread rule: GIL held. Returns a new reference, or nullptr with the error set.
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sh::py {

namespace utf8_str_detail {

// Eight ASCII bytes (little-endian in `x`) as eight units.
template <typename Unit>
inline void widen8(std::uint64_t x, Unit* out) {
    if constexpr (sizeof(Unit) == 1) {
        std::memcpy(out, &x, 8);
    } else if constexpr (sizeof(Unit) == 2) {
        for (int half = 0; half < 2; ++half, x >>= 32) {
            const std::uint64_t w = (x & 0xFF) | ((x & 0xFF00) << 8) | ((x & 0xFF0000) << 16) | ((x & 0xFF000000) << 24);
            std::memcpy(out + 4 * half, &w, 8);
        }
    } else {
        for (int k = 0; k < 8; ++k) out[k] = static_cast<Unit>((x >> (8 * k)) & 0xFF);
    }
}

// Decodes the whole text into `out` (exactly `count` units); false at the
// first ill-formed sequence (Unicode Table 3-7) or when the count is off.
template <typename Unit>
bool widen(const unsigned char* p, const unsigned char* end, Unit* out, size_t count) {
    Unit* const out_end = out + count;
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
        }
#endif
        if (end - p >= 8 && out_end - out >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            if ((x & 0x8080808080808080ull) == 0) {
                widen8(x, out);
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

}  // namespace utf8_str_detail

inline PyObject* new_str_from_utf8(std::string_view text) {
    namespace d = utf8_str_detail;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Every character has one byte that is no continuation byte, and its
    // first byte tells its width: C2-C3 up to U+00FF, C4-EF up to U+FFFF.
    size_t count = 0;
    unsigned widest = 0;
    const auto* q = p;
    for (; end - q >= 8; q += 8) {
        std::uint64_t x;
        std::memcpy(&x, q, 8);
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        if ((x & highs) == 0) {
            count += 8;
            continue;
        }
        // Continuation bytes are 10xxxxxx; a byte 110xxxxx may start a
        // character up to U+00FF, so only then are the bytes looked at.
        const std::uint64_t cont = x & ~(x << 1) & highs;
        count += 8 - static_cast<size_t>(((cont >> 7) * 0x0101010101010101ull) >> 56);
        const std::uint64_t top3 = x & (x << 1) & highs;
        if (top3 & (x << 2) & (x << 3)) widest = 0xF0 > widest ? 0xF0 : widest;
        else if (top3 & (x << 2)) widest = 0xE0 > widest ? 0xE0 : widest;
        if (top3 & ~(x << 2))
            for (int k = 0; k < 8; ++k)
                if ((q[k] & 0xE0) == 0xC0) widest = q[k] > widest ? q[k] : widest;
        widest = widest < 0x80 ? 0x80 : widest;
    }
    for (; q < end; ++q) {
        count += (*q & 0xC0) != 0x80;
        widest = *q > widest ? *q : widest;
    }
    const Py_UCS4 maxchar = widest < 0x80 ? 0x7F : widest < 0xC4 ? 0xFF : widest < 0xF0 ? 0xFFFF : 0x10FFFF;
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(count), maxchar);
    if (!s) return nullptr;
    bool ok;
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND:
            if (maxchar == 0x7F) {
                std::memcpy(PyUnicode_DATA(s), p, text.size());
                ok = true;
            } else {
                ok = d::widen(p, end, static_cast<Py_UCS1*>(PyUnicode_DATA(s)), count);
            }
            break;
        case PyUnicode_2BYTE_KIND: ok = d::widen(p, end, static_cast<Py_UCS2*>(PyUnicode_DATA(s)), count); break;
        default: ok = d::widen(p, end, static_cast<Py_UCS4*>(PyUnicode_DATA(s)), count); break;
    }
    if (ok) return s;
    Py_DECREF(s);
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
}

}  // namespace sh::py
