/*
 * Follows a text through the QR encoder and the PNG writer to a data URL, and reads the picture's
 * size back from the raw header bytes. Contents the encoder cannot take and a wrong pixel count
 * must throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "scan_login/png_writer.h"
#include "scan_login/qr_encoder.h"
#include "scan_login/qr_image.h"

using namespace sh;

namespace {

// Reads four bytes, highest first. Each goes through uint8_t because a plain char may be signed,
// and a byte above 127 would then fill the higher bits with ones.
std::uint32_t be32(const std::string& s, size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The PNG's IHDR width of a rendered data URL.
std::uint32_t image_side(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u);
    std::string png, error;
    EXPECT_TRUE(base64_decode(url.substr(prefix.size()), png, error)) << error;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Width and height sit at bytes 16 and 20, behind the 8-byte signature and the chunk's length
    // and type.
    EXPECT_EQ(be32(png, 16), be32(png, 20));
    return be32(png, 16);
}

TEST(QrImage, VersionFiveUnlessTheContentNeedsMore) {
    // Each module is 8 pixels wide and the border adds 4 modules per axis: (37 + 4) * 8 = 328 and
    // (41 + 4) * 8 = 360.
    struct Case {
        std::string content;
        int width;
        std::uint32_t side;
    } cases[] = {
        {"https://passport.goofish.com/qrcodeCheck.htm?lgToken=abc", 37, 328},
        {std::string(106, 'x'), 37, 328},
        {std::string(120, 'x'), 41, 360},
    };
    ASSERT_TRUE(scan::bind_qr_encoder());
    for (const Case& c : cases) {
        EXPECT_EQ(scan::encode_qr(c.content).width, c.width) << c.content.size();
        EXPECT_EQ(image_side(scan::render_qr_png_b64(c.content)), c.side) << c.content.size();
    }
}

TEST(QrImage, ContentThatNoVersionHoldsFailsAndAnEmbeddedNulIsRefused) {
    EXPECT_THROW(scan::encode_qr(std::string(4000, 'x')), std::runtime_error);
    // The explicit length 3 keeps the NUL and the b; without it the string would end after the a.
    EXPECT_THROW(scan::encode_qr(std::string("a\0b", 3)), std::runtime_error);
    EXPECT_THROW(scan::encode_qr(""), std::runtime_error);
}

TEST(PngWriter, WrongPixelCountIsRefusedBeforeLibpng) {
    EXPECT_THROW(scan::write_grey_png(std::vector<std::uint8_t>(3), 2, 2), std::invalid_argument);
    EXPECT_EQ(scan::write_grey_png(std::vector<std::uint8_t>(4, 255), 2, 2).substr(1, 3), "PNG");
}

}  // namespace
