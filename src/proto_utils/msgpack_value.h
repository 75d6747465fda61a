#pragma once
// One decoded MessagePack value. Maps keep their entries in the order their
// keys first appeared, with keys merged the way the host's dicts merge them
// (1, 1.0 and true are one key).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sh::proto {

struct MsgEntry;

struct MsgValue {
    enum class Kind { nil, boolean, int64, uint64, float64, string, bytes, array, map };

    Kind kind = Kind::nil;
    bool boolean = false;
    std::int64_t int64 = 0;    // every integer that fits
    std::uint64_t uint64 = 0;  // only integers above INT64_MAX
    double float64 = 0;
    std::string text;  // string (valid UTF-8) or bytes
    std::vector<MsgValue> items;
    std::vector<MsgEntry> entries;

    static MsgValue nil();
    static MsgValue of_bool(bool b);
    static MsgValue of_int(std::int64_t i);
    static MsgValue of_uint(std::uint64_t u);
    static MsgValue of_float(double d);
    static MsgValue of_string(std::string s);
    static MsgValue of_bytes(std::string b);

    bool is_container() const { return kind == Kind::array || kind == Kind::map; }
};

struct MsgEntry {
    MsgValue first;   // the key
    MsgValue second;  // the value
};

// Key equality as the host's dict sees it; NaN equals nothing.
bool same_key(const MsgValue& a, const MsgValue& b);
// A hash consistent with same_key (equal keys hash alike).
std::uint64_t key_hash(const MsgValue& key);

}  // namespace sh::proto
