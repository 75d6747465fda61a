#include <gtest/gtest.h>

#include "proto_utils/sync_decode.h"

using sh::proto::decrypt;

TEST(Decrypt, FromBase64ToJsonText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", R"({"text": ""})"},
        {"!!!", R"({"text": ""})"},
        {"AA==", "0"},
        {"gaFhAQ==", R"({"a": 1})"},
        {"gQEC", R"({"1": 2})"},
        {"gQHEAmhp", R"({"1": "hi"})"},
        {"xAH/", R"("/w==")"},
        {"o+S4rQ==", "\"中\""},
        {"e30=", "123"},
        {"w6k=", "true"},
        {"x4A=", "{\"text\": \"\xC7\x80\"}"},
        {"wQ==", R"({"hex": "c1", "error": "'utf-8' codec can't decode byte 0xc1 in position 0: invalid start byte"})"},
        {"g a F\nh-A_Q==", R"({"a": 1})"},
        {"A",
         R"({"error": "Base64 decode failed: Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4", "raw": "A"})"},
        {"中A",
         R"({"error": "Base64 decode failed: Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4", "raw": "\u4e2dA"})"},
        // a bytes key has no JSON form: the writer fails and the bytes are no UTF-8
        {"gqFrAcQBawI=",
         R"({"hex": "82a16b01c4016b02", "error": "'utf-8' codec can't decode byte 0x82 in position 0: invalid start byte"})"},
        // ... unless a repeated key of the enclosing map drops the map that held it
        {"ggGBxAFrAQEA", R"({"1": 0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(decrypt(c.in), c.out) << c.in;
}

TEST(Decrypt, FallbackCuts) {
    // 300 characters that fail base64: "raw" keeps the first 200, unfiltered
    const std::string out = decrypt(std::string(1, 'A') + std::string(298, '-') + "!");
    EXPECT_NE(out.find("\"raw\": \"A---"), std::string::npos);
    EXPECT_EQ(out.size() - out.find("\"raw\": \"") - 8 - 2, 200u);

    // 300 bytes that are neither MessagePack nor UTF-8: 400 hex digits
    std::string bytes(300, '\xc1');
    std::string b64;
    {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < bytes.size(); i += 3) {
            const unsigned v = (0xc1u << 16) | (0xc1u << 8) | 0xc1u;
            b64 += a[(v >> 18) & 63];
            b64 += a[(v >> 12) & 63];
            b64 += a[(v >> 6) & 63];
            b64 += a[v & 63];
        }
    }
    const std::string hex_out = decrypt(b64);
    const size_t start = hex_out.find("\"hex\": \"") + 8;
    EXPECT_EQ(hex_out.find('"', start) - start, 400u);
}
