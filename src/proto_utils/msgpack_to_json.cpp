#include "proto_utils/msgpack_to_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/sync_decode.h"

namespace sh::proto {

namespace {

struct Stop {
    StreamResult result;
};

// A written map key, enough to tell whether a later key is the same one.
// Plain data without initializers: a map keeps an array of these that must
// cost nothing to set up.
struct KeySeen {
    enum Kind { number, other_float, string, nil } kind;
    bool negative;
    std::uint64_t magnitude;   // integral numbers (bools count as 0 and 1)
    double value;              // non-integral floats
    size_t text_at, text_len;  // string keys: their escaped text in `out`
};

// Maps with more keys go to the tree decoder, which indexes them by hash.
constexpr size_t kMaxStreamedKeys = 64;

// Eight bytes at a time: none of them needs more than a plain copy inside a
// JSON string (no control, quote, backslash or non-ASCII byte).
inline bool plain_chunk(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t control = (x - ones * 0x20) & ~x;
    const std::uint64_t qx = x ^ (ones * '"'), bx = x ^ (ones * '\\');
    const std::uint64_t quote = (qx - ones) & ~qx, backslash = (bx - ones) & ~bx;
    return ((control | quote | backslash | x) & highs) == 0;
}

// Length of the well-formed UTF-8 sequence that starts with a byte >= 0x80 at
// `p` (Unicode Table 3-7), or 0 when it is ill-formed or cut off by `end`.
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned b0 = p[0];
    const size_t left = static_cast<size_t>(end - p);
    if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3) return 0;
        const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4) return 0;
        const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

// Writes straight into the caller's string through a cursor: the string is
// sized ahead and cut to what was written at the end, so no append checks its
// capacity byte by byte.
class Streamer {
public:
    Streamer(std::string_view data, std::string& out) : d_(data), out_(out) {
        out_.resize(data.size() * 2 + 64);
        w_ = out_.data();
        end_ = w_ + out_.size();
    }
    ~Streamer() { out_.resize(size()); }

    void value() {
        const std::uint8_t b = byte();
        if (b <= 0x7f) return integer(b);
        if (b <= 0x8f) return map(b & 0x0f);
        if (b <= 0x9f) return array(b & 0x0f);
        if (b <= 0xbf) return string(take(b & 0x1f));
        if (b >= 0xe0) return signed_integer(static_cast<std::int64_t>(b) - 256);
        switch (b) {
            case 0xc0: return put("null", 4);
            case 0xc2: return put("false", 5);
            case 0xc3: return put("true", 4);
            case 0xc4: return bytes(take(byte()));
            case 0xc5: return bytes(take(uint(2)));
            case 0xc6: return bytes(take(uint(4)));
            case 0xca: return json_float(float32());
            case 0xcb: return json_float(float64());
            case 0xcc:
            case 0xcd:
            case 0xce:
            case 0xcf: return integer(uint(1 << (b - 0xcc)));
            case 0xd0:
            case 0xd1:
            case 0xd2:
            case 0xd3: return signed_integer(sint(1 << (b - 0xd0)));
            case 0xd9: return string(take(byte()));
            case 0xda: return string(take(uint(2)));
            case 0xdb: return string(take(uint(4)));
            case 0xdc: return array(uint(2));
            case 0xdd: return array(uint(4));
            case 0xde: return map(uint(2));
            case 0xdf: return map(uint(4));
            default: throw Stop{StreamResult::failed};
        }
    }

private:
    [[noreturn]] static void fail() { throw Stop{StreamResult::failed}; }

    size_t size() const { return static_cast<size_t>(w_ - out_.data()); }

    // Room for `n` more bytes at the cursor.
    void room(size_t n) {
        if (static_cast<size_t>(end_ - w_) < n) [[unlikely]]
            grow(n);
    }
    [[gnu::noinline]] void grow(size_t n) {
        const size_t used = size();
        out_.resize(std::max(out_.size() * 2, used + n + 64));
        w_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void put(const char* s, size_t n) {
        room(n);
        std::memcpy(w_, s, n);
        w_ += n;
    }
    void put(char c) {
        room(1);
        *w_++ = c;
    }
    // Text written by a helper that appends to a std::string.
    template <typename Fn>
    void via_string(Fn&& fn) {
        std::string tmp;
        fn(tmp);
        put(tmp.data(), tmp.size());
    }

    std::uint8_t byte() {
        if (p_ >= d_.size()) fail();
        return static_cast<std::uint8_t>(d_[p_++]);
    }
    std::string_view take(std::uint64_t n) {
        if (n > d_.size() - p_) fail();
        const auto s = d_.substr(p_, static_cast<size_t>(n));
        p_ += static_cast<size_t>(n);
        return s;
    }
    std::uint64_t uint(int n) {
        std::uint64_t v = 0;
        for (char c : take(static_cast<std::uint64_t>(n))) v = (v << 8) | static_cast<unsigned char>(c);
        return v;
    }
    std::int64_t sint(int n) {
        const std::uint64_t u = uint(n);
        if (n == 8) return static_cast<std::int64_t>(u);
        const std::uint64_t sign = std::uint64_t{1} << (n * 8 - 1);
        return (u & sign) ? static_cast<std::int64_t>(u) - static_cast<std::int64_t>(sign << 1)
                          : static_cast<std::int64_t>(u);
    }
    double float32() {
        const auto bits = static_cast<std::uint32_t>(uint(4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double float64() {
        const std::uint64_t bits = uint(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    template <typename T>
    void decimal(T v) {
        room(24);
        w_ = std::to_chars(w_, w_ + 24, v).ptr;
    }
    void integer(std::uint64_t v) {
        if (v < 10) {
            put(static_cast<char>('0' + v));
            return;
        }
        decimal(v);
    }
    void signed_integer(std::int64_t v) { decimal(v); }
    void json_float(double v) {
        via_string([&](std::string& s) { append_json_float(s, v); });
    }

    // The string's JSON form in one pass: copied in runs, escaped where JSON
    // needs it, its UTF-8 checked as it goes. Text that is not strict UTF-8
    // takes the replacing decoder first.
    void string(std::string_view raw) {
        static const char* hex = "0123456789abcdef";
        room(raw.size() * 6 + 10);  // the widest form (every byte a \u00XX escape), and a spare word
        char* const start = w_;
        *w_++ = '"';
        const auto* base = reinterpret_cast<const unsigned char*>(d_.data());
        auto* p = reinterpret_cast<const unsigned char*>(raw.data());
        const auto* end = p + raw.size();
        while (p < end) {
            const size_t left = static_cast<size_t>(end - p);
            std::uint64_t x;
            if (left >= 8) {
                std::memcpy(&x, p, 8);
                if (plain_chunk(x)) {
                    std::memcpy(w_, &x, 8);
                    w_ += 8;
                    p += 8;
                    continue;
                }
            } else if (static_cast<size_t>(p - base) >= 8 - left) {
                // A short tail in one step too: the word that ends with it
                // (the bytes before it are the value's own header), its
                // leading bytes shifted out and a plain letter shifted in.
                std::memcpy(&x, end - 8, 8);
                x = (x >> (8 * (8 - left))) | (0x4141414141414141ull << (8 * left));
                if (plain_chunk(x)) {
                    std::memcpy(w_, &x, 8);
                    w_ += left;
                    break;
                }
            }
            const unsigned c = *p;
            if (c >= 0x80) {
                // Non-ASCII text comes in runs: copy the whole run.
                do {
                    const size_t n = utf8_sequence(p, end);
                    if (n == 0) {
                        w_ = start;
                        return via_string(
                            [&](std::string& s) { append_json_string(s, utf8_decode_replacing(raw), false); });
                    }
                    std::memcpy(w_, p, n);
                    w_ += n;
                    p += n;
                } while (p < end && *p >= 0x80);
                continue;
            }
            ++p;
            if (c >= 0x20 && c != '"' && c != '\\') {
                *w_++ = static_cast<char>(c);
                continue;
            }
            *w_++ = '\\';
            switch (c) {
                case '"': *w_++ = '"'; break;
                case '\\': *w_++ = '\\'; break;
                case '\n': *w_++ = 'n'; break;
                case '\r': *w_++ = 'r'; break;
                case '\t': *w_++ = 't'; break;
                case '\b': *w_++ = 'b'; break;
                case '\f': *w_++ = 'f'; break;
                default:
                    *w_++ = 'u';
                    *w_++ = '0';
                    *w_++ = '0';
                    *w_++ = hex[c >> 4];
                    *w_++ = hex[c & 0xF];
            }
        }
        *w_++ = '"';
    }
    void bytes(std::string_view raw) {
        via_string([&](std::string& s) { append_json_string(s, bytes_as_text(raw), false); });
    }

    struct Depth {
        explicit Depth(int& d) : d_(d) {
            if (++d_ > MessagePackDecoder::kMaxDepth) fail();
        }
        ~Depth() { --d_; }
        int& d_;
    };

    void array(std::uint64_t n) {
        Depth depth(depth_);
        put('[');
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i) put(", ", 2);
            value();
        }
        put(']');
    }

    void map(std::uint64_t n) {
        Depth depth(depth_);
        if (n > kMaxStreamedKeys) throw Stop{StreamResult::needs_tree};
        KeySeen seen[kMaxStreamedKeys];
        put('{');
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i) put(", ", 2);
            // Written in place: a key handed back by value would be copied
            // again right after its fields were stored.
            KeySeen& k = seen[i];
            key(k);
            for (std::uint64_t j = 0; j < i; ++j)
                if (same(seen[j], k)) throw Stop{StreamResult::needs_tree};
            put(": ", 2);
            value();
        }
        put('}');
    }

    bool same(const KeySeen& a, const KeySeen& b) const {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case KeySeen::number: return a.negative == b.negative && a.magnitude == b.magnitude;
            case KeySeen::other_float: return a.value == b.value;  // NaN equals nothing
            case KeySeen::nil: return true;
            case KeySeen::string:
                return a.text_len == b.text_len &&
                       std::memcmp(out_.data() + a.text_at, out_.data() + b.text_at, a.text_len) == 0;
        }
        return false;
    }

    static void number_key(KeySeen& k, bool negative, std::uint64_t magnitude) {
        k.kind = KeySeen::number;
        k.negative = negative && magnitude != 0;
        k.magnitude = magnitude;
    }

    void float_key(KeySeen& k, double v) {
        put('"');
        json_float(v);
        put('"');
        const double mag = std::fabs(v);
        if (std::isfinite(v) && std::floor(v) == v && mag < 18446744073709551616.0)
            return number_key(k, v < 0, static_cast<std::uint64_t>(mag));
        k.kind = KeySeen::other_float;
        k.value = v;
    }

    void signed_key(KeySeen& k, std::int64_t v) {
        put('"');
        signed_integer(v);
        put('"');
        if (v < 0) number_key(k, true, static_cast<std::uint64_t>(-(v + 1)) + 1);
        else number_key(k, false, static_cast<std::uint64_t>(v));
    }

    void unsigned_key(KeySeen& k, std::uint64_t v) {
        put('"');
        integer(v);
        put('"');
        number_key(k, false, v);
    }

    void string_key(KeySeen& k, std::string_view raw) {
        const size_t at = size() + 1;
        string(raw);
        k.kind = KeySeen::string;
        k.text_at = at;
        k.text_len = size() - 1 - at;
    }

    // Keys are written as member names; containers and bytes have none.
    void key(KeySeen& k) {
        const std::uint8_t b = byte();
        if (b <= 0x7f) return unsigned_key(k, b);
        if (b >= 0xa0 && b <= 0xbf) return string_key(k, take(b & 0x1f));
        if (b >= 0xe0) return signed_key(k, static_cast<std::int64_t>(b) - 256);
        switch (b) {
            case 0xc0:
                put("\"null\"", 6);
                k.kind = KeySeen::nil;
                return;
            case 0xc2: put("\"false\"", 7); return number_key(k, false, 0);
            case 0xc3: put("\"true\"", 6); return number_key(k, false, 1);
            case 0xca: return float_key(k, float32());
            case 0xcb: return float_key(k, float64());
            case 0xcc:
            case 0xcd:
            case 0xce:
            case 0xcf: return unsigned_key(k, uint(1 << (b - 0xcc)));
            case 0xd0:
            case 0xd1:
            case 0xd2:
            case 0xd3: return signed_key(k, sint(1 << (b - 0xd0)));
            case 0xd9: return string_key(k, take(byte()));
            case 0xda: return string_key(k, take(uint(2)));
            case 0xdb: return string_key(k, take(uint(4)));
            // A bytes key has no member name, yet the host keeps it, and a
            // later repeat of the enclosing map's key may drop this whole map:
            // only the tree can tell.
            case 0xc4:
            case 0xc5:
            case 0xc6: throw Stop{StreamResult::needs_tree};
            default: fail();  // containers (never a key in the host) and unknown bytes
        }
    }

    std::string_view d_;
    size_t p_ = 0;
    std::string& out_;
    char* w_ = nullptr;
    char* end_ = nullptr;
    int depth_ = 0;
};

}  // namespace

StreamResult msgpack_to_json(std::string_view data, std::string& out) {
    out.clear();
    try {
        Streamer(data, out).value();
        return StreamResult::written;
    } catch (const Stop& s) {
        return s.result;
    }
}

}  // namespace sh::proto
