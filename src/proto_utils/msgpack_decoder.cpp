/*
 * Decodes MessagePack by recursive descent over a borrowed buffer. decode_value reads one format
 * byte and either builds a scalar or calls decode_array or decode_map, which call it back for
 * their elements. The reads go through read_byte and read_bytes, which check the bounds and move
 * the shared cursor, so pos_ never passes length_. A failure throws and leaves the cursor where it
 * stopped, while the nesting depth is restored on the way out.
 */
#include "proto_utils/msgpack_decoder.h"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sh::proto {

namespace {

[[noreturn]] void end_of_data() { throw MsgpackValueError("Unexpected end of data"); }

// Holds the nesting depth for the length of one container.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) {
        // When the constructor throws, the destructor does not run, so the count has to be taken
        // back here.
        if (++depth_ > MessagePackDecoder::kMaxDepth) {
            --depth_;
            throw MsgpackValueError("Maximum nesting depth exceeded");
        }
    }
    ~DepthGuard() { --depth_; }

private:
    int& depth_;
};

// Maps up to this size look earlier keys up by scanning; larger ones by hash,
// so a hostile map of many keys costs linear time.
constexpr size_t kLinearKeyScan = 16;

}  // namespace

void MessagePackDecoder::set_pos(size_t pos) {
    // Equality is allowed and means that nothing is left. The subtraction in read_bytes relies on
    // this bound.
    if (pos > length_) throw MsgpackValueError("pos out of range");
    pos_ = pos;
}

std::uint8_t MessagePackDecoder::read_byte() {
    if (pos_ >= length_) end_of_data();
    return static_cast<std::uint8_t>(data_[pos_++]);
}

std::string_view MessagePackDecoder::read_bytes(std::uint64_t count) {
    if (count > length_ - pos_) end_of_data();  // cannot overflow: pos_ <= length_
    // The result points into the caller's buffer, so whoever keeps it longer must copy it.
    const std::string_view out = data_.substr(pos_, static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return out;
}

std::string MessagePackDecoder::read_string(std::uint64_t length) { return utf8_decode_replacing(read_bytes(length)); }

std::uint64_t MessagePackDecoder::read_uint(int size) {
    if (size < 0 || size > 8) throw MsgpackValueError("integer size must be at most 8 bytes");
    const std::string_view b = read_bytes(static_cast<std::uint64_t>(size));
    std::uint64_t v = 0;
    // Big-endian, the first byte highest: 01 02 gives (1 << 8) | 2 = 258. A size of 0 reads
    // nothing and gives 0.
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

std::int64_t MessagePackDecoder::read_int(int size) {
    const std::uint64_t u = read_uint(size);
    // Sizes 0 and 8 leave early because the arithmetic below does not fit them: 0 would shift by
    // -1, and for 8 the value sign_bit << 1 would drop out of the 64 bits.
    if (size == 0) return 0;
    if (size == 8) return static_cast<std::int64_t>(u);
    const std::uint64_t sign_bit = std::uint64_t{1} << (size * 8 - 1);
    // Two's complement by subtraction: the single byte fe is 254, its sign bit 128 is set, and 254
    // - 256 = -2.
    if (u & sign_bit) return static_cast<std::int64_t>(u) - static_cast<std::int64_t>(sign_bit << 1);
    return static_cast<std::int64_t>(u);
}

MsgValue MessagePackDecoder::decode_array(std::uint64_t size) {
    DepthGuard guard(depth_);
    MsgValue v;
    v.kind = MsgValue::Kind::array;
    // Grows one element at a time: a count the data cannot hold fails at its
    // end instead of reserving memory up front.
    for (std::uint64_t i = 0; i < size; ++i) v.items.push_back(decode_value());
    return v;
}

MsgValue MessagePackDecoder::decode_map(std::uint64_t size) {
    DepthGuard guard(depth_);
    MsgValue v;
    v.kind = MsgValue::Kind::map;
    // Stays empty while the map is small, so short maps do no hashing.
    std::unordered_multimap<std::uint64_t, size_t> by_hash;
    for (std::uint64_t i = 0; i < size; ++i) {
        MsgValue key = decode_value();
        MsgValue value = decode_value();
        // Only now: a failure inside the value is the one reported.
        if (key.is_container())
            throw MsgpackTypeError(
                fmt::format("unhashable type: '{}'", key.kind == MsgValue::Kind::array ? "list" : "dict"));
        auto& entries = v.entries;
        // entries.size() stands for "not found" until a lookup sets a real index.
        size_t found = entries.size();
        if (entries.size() < kLinearKeyScan) {
            for (size_t j = 0; j < entries.size(); ++j)
                if (same_key(entries[j].first, key)) {
                    found = j;
                    break;
                }
        } else {
            // Built once, when a key arrives and 16 entries exist. From then on each new entry is
            // added below, so the index covers all of them.
            if (by_hash.empty())
                for (size_t j = 0; j < entries.size(); ++j) by_hash.emplace(key_hash(entries[j].first), j);
            // Different keys can share a hash, so each candidate is still compared. Keys that
            // same_key calls equal must have equal hashes, or a repeat would be missed.
            auto [lo, hi] = by_hash.equal_range(key_hash(key));
            for (auto it = lo; it != hi; ++it)
                if (same_key(entries[it->second].first, key)) {
                    found = it->second;
                    break;
                }
        }
        if (found < entries.size()) {
            entries[found].second = std::move(value);  // first key and place, last value
        } else {
            // Must run before the push_back: it needs the key before it is moved away, and the
            // size is still the new entry's index.
            if (!by_hash.empty() || entries.size() >= kLinearKeyScan) by_hash.emplace(key_hash(key), entries.size());
            entries.push_back(MsgEntry{std::move(key), std::move(value)});
        }
    }
    return v;
}

MsgValue MessagePackDecoder::decode_value() {
    if (pos_ >= length_) end_of_data();
    const std::uint8_t b = read_byte();
    // The tests run upwards, so each needs only its upper limit. The low bits carry the value or
    // the size: 0x93 is an array of 0x93 & 0x0f = 3 elements.
    if (b <= 0x7f) return MsgValue::of_int(b);
    if (b <= 0x8f) return decode_map(b & 0x0f);
    if (b <= 0x9f) return decode_array(b & 0x0f);
    if (b <= 0xbf) return MsgValue::of_string(read_string(b & 0x1f));
    // The top 32 bytes are small negative numbers: 0xe0 gives -32 and 0xff gives -1.
    if (b >= 0xe0) return MsgValue::of_int(static_cast<std::int64_t>(b) - 256);
    switch (b) {
        case 0xc0: return MsgValue::nil();
        case 0xc2: return MsgValue::of_bool(false);
        case 0xc3: return MsgValue::of_bool(true);
        case 0xc4: return MsgValue::of_bytes(std::string(read_bytes(read_byte())));
        case 0xc5: return MsgValue::of_bytes(std::string(read_bytes(read_uint(2))));
        case 0xc6: return MsgValue::of_bytes(std::string(read_bytes(read_uint(4))));
        case 0xca: {
            const std::uint32_t bits = static_cast<std::uint32_t>(read_uint(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return MsgValue::of_float(static_cast<double>(f));
        }
        case 0xcb: {
            const std::uint64_t bits = read_uint(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return MsgValue::of_float(d);
        }
        case 0xcc:
        case 0xcd:
        case 0xce:
        // The four codes stand for 1, 2, 4 and 8 bytes: 0xce gives 1 << 2 = 4.
        case 0xcf: return MsgValue::of_uint(read_uint(1 << (b - 0xcc)));
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3: return MsgValue::of_int(read_int(1 << (b - 0xd0)));
        case 0xd9: return MsgValue::of_string(read_string(read_byte()));
        case 0xda: return MsgValue::of_string(read_string(read_uint(2)));
        case 0xdb: return MsgValue::of_string(read_string(read_uint(4)));
        case 0xdc: return decode_array(read_uint(2));
        case 0xdd: return decode_array(read_uint(4));
        case 0xde: return decode_map(read_uint(2));
        case 0xdf: return decode_map(read_uint(4));
        // Reached by 0xc1 and by the extension types.
        default: throw MsgpackValueError(fmt::format("Unknown format byte: 0x{:02x}", b));
    }
}

}  // namespace sh::proto
