/*
 * Feeds handwritten MessagePack bytes to the decoder and compares the result, written as JSON
 * text, with the expected text. The tables go through a helper that turns both decoder exceptions
 * into strings, so good and bad input are compared alike. The other tests hold the decoder
 * directly where the value, the exception or the read position itself matters: key merging in
 * large maps, the nesting limit, and where reading stops.
 */
#include <gtest/gtest.h>

#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/sync_decode.h"

using namespace sh::proto;

namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // Stepping back one before the loop adds two moves on by a single character. In "cd 01"
        // the space at 2 sets i to 1, and the next pair starts at 3.
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Decodes hex and writes the value as JSON text, or "!" and the error text.
std::string decode_hex(std::string_view hex) {
    const std::string bytes = unhex(hex);
    try {
        MessagePackDecoder d(bytes);
        return msg_to_json(d.decode());
    } catch (const MsgpackValueError& e) {
        // The prefixes keep the two exception types apart in the tables. Other exceptions, such as
        // those of the JSON writer, pass through and fail the test.
        return std::string("!ValueError: ") + e.what();
    } catch (const MsgpackTypeError& e) {
        return std::string("!TypeError: ") + e.what();
    }
}

}  // namespace

// One value is read and the rest ignored, so 01 02 gives 1. A 32-bit float is widened before it is
// written, which is why 0.1 shows as 0.10000000149011612. Bytes become text if they are valid
// UTF-8 and base64 otherwise, while a broken sequence inside a string becomes U+FFFD.
TEST(MessagePack, EveryFamily) {
    const struct {
        const char* hex;
        const char* json;
    } cases[] = {
        {"7f", "127"},
        {"e0", "-32"},
        {"ff", "-1"},
        {"c0", "null"},
        {"c2", "false"},
        {"c3", "true"},
        {"80", "{}"},
        {"90", "[]"},
        {"a0", "\"\""},
        {"cc ff", "255"},
        {"cd 01 00", "256"},
        {"ce ff ff ff ff", "4294967295"},
        {"cf ff ff ff ff ff ff ff ff", "18446744073709551615"},
        {"d0 80", "-128"},
        {"d1 ff fe", "-2"},
        {"d2 80 00 00 00", "-2147483648"},
        {"d3 80 00 00 00 00 00 00 00", "-9223372036854775808"},
        {"ca 3d cc cc cd", "0.10000000149011612"},
        {"cb 3f f0 00 00 00 00 00 00", "1.0"},
        {"cb 7f f8 00 00 00 00 00 00", "NaN"},
        {"cb ff f0 00 00 00 00 00 00", "-Infinity"},
        {"a3 e4 b8 ad", "\"中\""},
        {"d9 02 68 69", "\"hi\""},
        {"da 00 01 41", "\"A\""},
        {"db 00 00 00 01 42", "\"B\""},
        {"c4 02 68 69", "\"hi\""},
        {"c4 01 ff", "\"/w==\""},
        {"c5 00 01 41", "\"A\""},
        {"c6 00 00 00 00", "\"\""},
        {"92 01 a1 61", "[1, \"a\"]"},
        {"dc 00 02 c0 c3", "[null, true]"},
        {"dd 00 00 00 01 90", "[[]]"},
        {"82 a1 61 01 a1 62 02", "{\"a\": 1, \"b\": 2}"},
        {"de 00 01 01 02", "{\"1\": 2}"},
        {"df 00 00 00 01 c0 c2", "{\"null\": false}"},
        {"a3 e2 82 41",
         "\"\xEF\xBF\xBD"
         "A\""},
        {"01 02", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_hex(c.hex), c.json) << c.hex;
}

// The dd case announces 4294967295 elements and supplies three, so a huge count must end in an
// ordinary error. A list or map as key is refused only after its value has been read, which
// decides the error in the last row.
TEST(MessagePack, ErrorsAndTheirTexts) {
    const struct {
        const char* hex;
        const char* error;
    } cases[] = {
        {"", "!ValueError: Unexpected end of data"},
        {"cd 01", "!ValueError: Unexpected end of data"},
        {"d9 05 61", "!ValueError: Unexpected end of data"},
        {"c1", "!ValueError: Unknown format byte: 0xc1"},
        {"c7 00 00", "!ValueError: Unknown format byte: 0xc7"},
        {"d8", "!ValueError: Unknown format byte: 0xd8"},
        {"dd ff ff ff ff 01 02 03", "!ValueError: Unexpected end of data"},
        {"df ff ff ff ff", "!ValueError: Unexpected end of data"},
        {"81 90 01", "!TypeError: unhashable type: 'list'"},
        {"81 80 01", "!TypeError: unhashable type: 'dict'"},
        {"81 90 cd 01", "!ValueError: Unexpected end of data"},  // the value's failure comes first
    };
    for (const auto& c : cases) EXPECT_EQ(decode_hex(c.hex), c.error) << c.hex;
    // With c7 and d8 from the table these make up the eight extension formats of MessagePack. Each
    // hex text doubles as the tail of its expected message.
    for (const char* hex : {"c8", "c9", "d4", "d5", "d6", "d7"})
        EXPECT_EQ(decode_hex(hex), std::string("!ValueError: Unknown format byte: 0x") + hex);
}

TEST(MessagePack, KeysMergeAsHostDictKeys) {
    // 1, 1.0 and true are one key: first key and place, last value
    EXPECT_EQ(decode_hex("83 01 a1 61 cb 3f f0 00 00 00 00 00 00 a1 62 c3 a1 63"), "{\"1\": \"c\"}");
    EXPECT_EQ(decode_hex("82 a1 6b 01 a1 6b 02"), "{\"k\": 2}");
    // 1 and "1" differ and are both written
    EXPECT_EQ(decode_hex("82 01 02 a1 31 03"), "{\"1\": 2, \"1\": 3}");
    // NaN equals nothing, itself included
    EXPECT_EQ(decode_hex("82 cb 7f f8 00 00 00 00 00 00 01 cb 7f f8 00 00 00 00 00 00 02"), "{\"NaN\": 1, \"NaN\": 2}");
    // 0, false and -0.0 are one key
    EXPECT_EQ(decode_hex("83 00 01 c2 02 cb 80 00 00 00 00 00 00 00 03"), "{\"0\": 3}");
    // a string and bytes with the same content differ; a bytes key has no JSON form
    const std::string bytes_key = unhex("82 a1 6b 01 c4 01 6b 02");
    // Decoded without decode_hex, because the two entries have to be counted before the writer
    // throws.
    MessagePackDecoder d(bytes_key);
    const MsgValue v = d.decode();
    EXPECT_EQ(v.entries.size(), 2u);
    EXPECT_THROW(msg_to_json(v), std::runtime_error);
}

TEST(MessagePack, LargeMapsMergeInLinearTime) {
    // 40000 distinct keys then the same 40000 again: hashing keeps this fast,
    // and every repeat lands on its first place.
    std::string data = "\xdf";
    const std::uint32_t n = 80000;
    // The count after 0xdf is 32 bits, high byte first: 80000 goes out as 00 01 38 80.
    for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((n >> s) & 0xff);
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t k = 0; k < n / 2; ++k) {
            // Each entry is a 16-bit key and a one-byte value holding the round, so key 123 is cd
            // 00 7b followed by 00 or 01.
            data += '\xcd';
            data += static_cast<char>(k >> 8);
            data += static_cast<char>(k & 0xff);
            data += static_cast<char>(round);
        }
    MessagePackDecoder d(data);
    const MsgValue v = d.decode();
    ASSERT_EQ(v.entries.size(), n / 2);
    EXPECT_EQ(v.entries[123].first.int64, 123);
    // Value 1 comes from the second round, while index 123 is the place the key took in the first.
    EXPECT_EQ(v.entries[123].second.int64, 1);
}

TEST(MessagePack, NestingIsBounded) {
    // 0x91 opens an array of one element, so this is 100000 arrays inside each other, which must
    // end in an exception and not in an exhausted stack.
    const std::string deep(100000, '\x91');
    MessagePackDecoder d(deep);
    EXPECT_THROW(d.decode(), MsgpackValueError);
    // The limit itself is still allowed: kMaxDepth arrays around the integer 1 decode.
    std::string ok(MessagePackDecoder::kMaxDepth, '\x91');
    ok += '\x01';
    MessagePackDecoder d2(ok);
    EXPECT_NO_THROW(d2.decode());
}

TEST(MessagePack, PositionStaysAfterLastGoodRead) {
    const std::string bytes = unhex("92 01 cd 01");
    MessagePackDecoder d(bytes);
    EXPECT_THROW(d.decode(), MsgpackValueError);
    EXPECT_EQ(d.pos(), 3u);  // after 0x92, 0x01 and the format byte 0xcd
    const std::string two = unhex("01 02");
    MessagePackDecoder d2(two);
    d2.decode();
    // After a good decode the position rests right behind the value, with the second byte unread.
    EXPECT_EQ(d2.pos(), 1u);
}
