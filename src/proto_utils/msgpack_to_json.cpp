#include "proto_utils/msgpack_to_json.h"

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
    std::uint64_t magnitude;  // integral numbers (bools count as 0 and 1)
    double value;             // non-integral floats
    size_t text_at, text_len; // string keys: their escaped text in `out`
};

// Maps with more keys go to the tree decoder, which indexes them by hash.
constexpr size_t kMaxStreamedKeys = 64;

class Streamer {
public:
    Streamer(std::string_view data, std::string& out) : d_(data), out_(out) {}

    void value() {
        const std::uint8_t b = byte();
        if (b <= 0x7f) return integer(b);
        if (b <= 0x8f) return map(b & 0x0f);
        if (b <= 0x9f) return array(b & 0x0f);
        if (b <= 0xbf) return string(take(b & 0x1f));
        if (b >= 0xe0) return signed_integer(static_cast<std::int64_t>(b) - 256);
        switch (b) {
            case 0xc0: out_ += "null"; return;
            case 0xc2: out_ += "false"; return;
            case 0xc3: out_ += "true"; return;
            case 0xc4: return bytes(take(byte()));
            case 0xc5: return bytes(take(uint(2)));
            case 0xc6: return bytes(take(uint(4)));
            case 0xca: return append_json_float(out_, float32());
            case 0xcb: return append_json_float(out_, float64());
            case 0xcc: case 0xcd: case 0xce: case 0xcf: return integer(uint(1 << (b - 0xcc)));
            case 0xd0: case 0xd1: case 0xd2: case 0xd3: return signed_integer(sint(1 << (b - 0xd0)));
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
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void integer(std::uint64_t v) { decimal(v); }
    void signed_integer(std::int64_t v) { decimal(v); }

    void string(std::string_view raw) {
        if (utf8_validate(raw)) append_json_string(out_, raw, false);
        else append_json_string(out_, utf8_decode_replacing(raw), false);
    }
    void bytes(std::string_view raw) { append_json_string(out_, bytes_as_text(raw), false); }

    struct Depth {
        explicit Depth(int& d) : d_(d) {
            if (++d_ > MessagePackDecoder::kMaxDepth) fail();
        }
        ~Depth() { --d_; }
        int& d_;
    };

    void array(std::uint64_t n) {
        Depth depth(depth_);
        out_ += '[';
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i) out_.append(", ", 2);
            value();
        }
        out_ += ']';
    }

    void map(std::uint64_t n) {
        Depth depth(depth_);
        if (n > kMaxStreamedKeys) throw Stop{StreamResult::needs_tree};
        KeySeen seen[kMaxStreamedKeys];
        out_ += '{';
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i) out_.append(", ", 2);
            KeySeen k = key();
            for (std::uint64_t j = 0; j < i; ++j)
                if (same(seen[j], k)) throw Stop{StreamResult::needs_tree};
            seen[i] = k;
            out_.append(": ", 2);
            value();
        }
        out_ += '}';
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

    KeySeen number_key(bool negative, std::uint64_t magnitude) {
        KeySeen k{};
        k.kind = KeySeen::number;
        k.negative = negative && magnitude != 0;
        k.magnitude = magnitude;
        return k;
    }

    KeySeen float_key(double v) {
        out_ += '"';
        append_json_float(out_, v);
        out_ += '"';
        const double mag = std::fabs(v);
        if (std::isfinite(v) && std::floor(v) == v && mag < 18446744073709551616.0)
            return number_key(v < 0, static_cast<std::uint64_t>(mag));
        KeySeen k{};
        k.kind = KeySeen::other_float;
        k.value = v;
        return k;
    }

    KeySeen signed_key(std::int64_t v) {
        out_ += '"';
        signed_integer(v);
        out_ += '"';
        return v < 0 ? number_key(true, static_cast<std::uint64_t>(-(v + 1)) + 1)
                     : number_key(false, static_cast<std::uint64_t>(v));
    }

    KeySeen unsigned_key(std::uint64_t v) {
        out_ += '"';
        integer(v);
        out_ += '"';
        return number_key(false, v);
    }

    KeySeen string_key(std::string_view raw) {
        const size_t at = out_.size() + 1;
        string(raw);
        KeySeen k{};
        k.kind = KeySeen::string;
        k.text_at = at;
        k.text_len = out_.size() - 1 - at;
        return k;
    }

    // Keys are written as member names; containers and bytes have none.
    KeySeen key() {
        const std::uint8_t b = byte();
        if (b <= 0x7f) return unsigned_key(b);
        if (b >= 0xa0 && b <= 0xbf) return string_key(take(b & 0x1f));
        if (b >= 0xe0) return signed_key(static_cast<std::int64_t>(b) - 256);
        switch (b) {
            case 0xc0: out_ += "\"null\""; return KeySeen{KeySeen::nil, false, 0, 0, 0, 0};
            case 0xc2: out_ += "\"false\""; return number_key(false, 0);
            case 0xc3: out_ += "\"true\""; return number_key(false, 1);
            case 0xca: return float_key(float32());
            case 0xcb: return float_key(float64());
            case 0xcc: case 0xcd: case 0xce: case 0xcf: return unsigned_key(uint(1 << (b - 0xcc)));
            case 0xd0: case 0xd1: case 0xd2: case 0xd3: return signed_key(sint(1 << (b - 0xd0)));
            case 0xd9: return string_key(take(byte()));
            case 0xda: return string_key(take(uint(2)));
            case 0xdb: return string_key(take(uint(4)));
            // A bytes key has no member name, yet the host keeps it, and a
            // later repeat of the enclosing map's key may drop this whole map:
            // only the tree can tell.
            case 0xc4: case 0xc5: case 0xc6: throw Stop{StreamResult::needs_tree};
            default: fail();  // containers (never a key in the host) and unknown bytes
        }
    }

    std::string_view d_;
    size_t p_ = 0;
    std::string& out_;
    int depth_ = 0;
};

}  // namespace

StreamResult msgpack_to_json(std::string_view data, std::string& out) {
    out.clear();
    out.reserve(data.size() * 2 + 16);
    try {
        Streamer(data, out).value();
        return StreamResult::written;
    } catch (const Stop& s) {
        return s.result;
    }
}

}  // namespace sh::proto
