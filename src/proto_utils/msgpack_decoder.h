#pragma once
// Reads one MessagePack value from the start of a buffer. Every family but the
// extension types is understood; failures are exceptions and no partial value
// is ever returned.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "proto_utils/msgpack_value.h"

namespace sh::proto {

// The decoder's two failure kinds, as the host sees them: ValueError and TypeError.
struct MsgpackValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct MsgpackTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MessagePackDecoder {
public:
    // Arrays and maps nested deeper than this fail like any other bad payload.
    static constexpr int kMaxDepth = 512;

    // The buffer is not copied: it must outlive the decoder.
    explicit MessagePackDecoder(std::string_view data) : data_(data), length_(data.size()) {}
    explicit MessagePackDecoder(std::string&&) = delete;  // would dangle at once

    MsgValue decode() { return decode_value(); }
    MsgValue decode_value();
    MsgValue decode_array(std::uint64_t size);
    MsgValue decode_map(std::uint64_t size);

    std::uint8_t read_byte();
    std::string_view read_bytes(std::uint64_t count);
    std::string read_string(std::uint64_t length);
    std::uint64_t read_uint(int size);
    std::int64_t read_int(int size);

    size_t pos() const { return pos_; }
    void set_pos(size_t pos);
    size_t length() const { return length_; }

private:
    std::string_view data_;
    size_t length_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace sh::proto
