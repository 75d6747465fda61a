#pragma once
// One decoded MessagePack value. Maps keep their entries in the order their
// keys first appeared, with keys merged the way the host's dicts merge them
// (1, 1.0 and true are one key).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sh::proto {

struct MsgValue {
    enum class Kind { nil, boolean, int64, uint64, float64, string, bytes, array, map };

    Kind kind = Kind::nil;
    bool boolean = false;
    std::int64_t int64 = 0;    // every integer that fits
    std::uint64_t uint64 = 0;  // only integers above INT64_MAX
    double float64 = 0;
    std::string text;          // string (valid UTF-8) or bytes
    std::vector<MsgValue> items;
    std::vector<std::pair<MsgValue, MsgValue>> entries;

    static MsgValue nil() { return {}; }
    static MsgValue of_bool(bool b) { MsgValue v; v.kind = Kind::boolean; v.boolean = b; return v; }
    static MsgValue of_int(std::int64_t i) { MsgValue v; v.kind = Kind::int64; v.int64 = i; return v; }
    static MsgValue of_uint(std::uint64_t u);
    static MsgValue of_float(double d) { MsgValue v; v.kind = Kind::float64; v.float64 = d; return v; }
    static MsgValue of_string(std::string s) { MsgValue v; v.kind = Kind::string; v.text = std::move(s); return v; }
    static MsgValue of_bytes(std::string b) { MsgValue v; v.kind = Kind::bytes; v.text = std::move(b); return v; }

    bool is_container() const { return kind == Kind::array || kind == Kind::map; }
};

// Key equality as the host's dict sees it; NaN equals nothing.
bool same_key(const MsgValue& a, const MsgValue& b);
// A hash consistent with same_key (equal keys hash alike).
std::uint64_t key_hash(const MsgValue& key);

}  // namespace sh::proto
