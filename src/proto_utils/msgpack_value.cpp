/*
 * Builds tagged values and decides when two of them are the same map key. Each factory sets the
 * kind and the one field that goes with it and leaves the rest at their defaults, so kind must be
 * read before any other field. Equality and hashing share one exact integer view of numbers, which
 * keeps them consistent across kinds; a change to one must be matched in the other.
 */
#include "proto_utils/msgpack_value.h"

#include <cmath>
#include <functional>
#include <string_view>

namespace sh::proto {

MsgValue MsgValue::nil() { return {}; }
MsgValue MsgValue::of_bool(bool b) {
    MsgValue v;
    v.kind = Kind::boolean;
    v.boolean = b;
    return v;
}
MsgValue MsgValue::of_int(std::int64_t i) {
    MsgValue v;
    v.kind = Kind::int64;
    v.int64 = i;
    return v;
}
MsgValue MsgValue::of_float(double d) {
    MsgValue v;
    v.kind = Kind::float64;
    v.float64 = d;
    return v;
}
MsgValue MsgValue::of_string(std::string s) {
    MsgValue v;
    v.kind = Kind::string;
    v.text = std::move(s);
    return v;
}
MsgValue MsgValue::of_bytes(std::string b) {
    MsgValue v;
    v.kind = Kind::bytes;
    v.text = std::move(b);
    return v;
}

// Anything that fits is stored as int64, so 5 has the same kind whether it came in signed or
// unsigned, while 2^63 stays uint64.
MsgValue MsgValue::of_uint(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return of_int(static_cast<std::int64_t>(u));
    MsgValue v;
    v.kind = Kind::uint64;
    v.uint64 = u;
    return v;
}

namespace {

bool is_number(const MsgValue& v) {
    using K = MsgValue::Kind;
    return v.kind == K::boolean || v.kind == K::int64 || v.kind == K::uint64 || v.kind == K::float64;
}

// An exact integer view of a number, when it has one: sign-magnitude.
struct Exact {
    bool ok;
    bool negative;
    std::uint64_t magnitude;
};

Exact exact_of(const MsgValue& v) {
    using K = MsgValue::Kind;
    switch (v.kind) {
        case K::boolean: return {true, false, v.boolean ? 1u : 0u};
        case K::int64:
            // Adding 1 before negating avoids signed overflow: INT64_MIN becomes INT64_MAX, and
            // the unsigned 1 then gives 2^63.
            return v.int64 < 0 ? Exact{true, true, static_cast<std::uint64_t>(-(v.int64 + 1)) + 1}
                               : Exact{true, false, static_cast<std::uint64_t>(v.int64)};
        case K::uint64: return {true, false, v.uint64};
        case K::float64: {
            const double d = v.float64;
            if (!std::isfinite(d) || std::floor(d) != d) return {false, false, 0};
            const double mag = std::fabs(d);
            // The bound is 2^64, the first double the cast below could not represent.
            if (mag >= 18446744073709551616.0) return {false, false, 0};
            const auto m = static_cast<std::uint64_t>(mag);
            return {true, d < 0 && m != 0, m};
        }
        default: return {false, false, 0};
    }
}

}  // namespace

bool same_key(const MsgValue& a, const MsgValue& b) {
    using K = MsgValue::Kind;
    if (is_number(a) && is_number(b)) {
        // Two floats are compared directly because large ones such as 1e300 have no exact view yet
        // can still be equal.
        if (a.kind == K::float64 && b.kind == K::float64) return a.float64 == b.float64;  // NaN != NaN
        const Exact x = exact_of(a), y = exact_of(b);
        if (!x.ok || !y.ok) return false;  // a non-integral float equals no integer
        return x.negative == y.negative && x.magnitude == y.magnitude;
    }
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case K::nil: return true;
        case K::string:
        case K::bytes: return a.text == b.text;
        default: return false;  // containers are refused before they get here
    }
}

std::uint64_t key_hash(const MsgValue& key) {
    using K = MsgValue::Kind;
    if (is_number(key)) {
        const Exact e = exact_of(key);
        if (e.ok) return std::hash<std::uint64_t>{}(e.magnitude) ^ (e.negative ? 0x9e3779b97f4a7c15ull : 0);
        // A float without an exact view can only equal another float, so its hash need not match
        // that of an integer.
        return std::hash<double>{}(key.float64);
    }
    switch (key.kind) {
        // The different offsets keep a string and bytes with the same content apart, since
        // same_key treats them as different keys.
        case K::string: return std::hash<std::string_view>{}(key.text) * 3 + 1;
        case K::bytes: return std::hash<std::string_view>{}(key.text) * 3 + 2;
        default: return 0x51ed27;  // nil
    }
}

}  // namespace sh::proto
