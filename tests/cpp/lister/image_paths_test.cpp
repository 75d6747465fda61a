// The picture references' path rules: both rule sets, each checked on any
// platform, so the Windows forms (drives, shares, device names) are tested
// on Linux too.
#include <gtest/gtest.h>

#include "lister/image_paths.h"

namespace sh::lister {
namespace {

// Table-driven checks of how a picture reference is parsed under a rule set chosen by argument.
// Each row holds a reference with the expected absolute flag, refusal and file name; check()
// parses it once and compares. The last two tests call is_system_path and is_web_link directly,
// without a table.
struct Case {
    const char* ref;
    bool absolute;
    bool refused;
    const char* name;
};

void check(const Case& c, PathStyle style) {
    const PathForm f = path_form(c.ref, style);
    EXPECT_EQ(f.absolute, c.absolute) << c.ref;
    EXPECT_EQ(f.refused, c.refused) << c.ref;
    // The name is compared only for accepted references, so the empty name in a refused row is a
    // filler and promises nothing about the parsed one.
    if (!c.refused) EXPECT_EQ(f.name, c.name) << c.ref;
}

TEST(ImagePaths, WindowsRules) {
    // Rows pin boundaries: COM1 is refused but COM10 is an ordinary name, and a CONFIG directory
    // passes although it begins with CON. Case, extension and a blank before the dot do not hide a
    // device (nul.jpg, "lpt9 .png").
    const Case cases[] = {
        {R"(C:\x\a.jpg)", true, false, "a.jpg"},
        {"c:/x/a.jpg", true, false, "a.jpg"},
        {R"(sub\a.jpg)", false, false, "a.jpg"},
        {"sub/a.jpg", false, false, "a.jpg"},
        {"C:a.jpg", false, false, "a.jpg"},
        {"a.jpg", false, false, "a.jpg"},
        {R"(\\server\share\a.jpg)", true, true, ""},
        {"//server/share/a.jpg", true, true, ""},
        {R"(\\?\C:\a.jpg)", true, true, ""},
        {R"(\\.\PhysicalDrive0)", true, true, ""},
        {"CON", false, true, ""},
        {"nul.jpg", false, true, ""},
        {R"(C:\x\COM1)", true, true, ""},
        {"lpt9 .png", false, true, ""},
        {R"(C:\CONFIG\a.jpg)", true, false, "a.jpg"},
        {"COM10", false, false, "COM10"},
        {R"(C:\x\)", true, true, ""},
        {R"(C:\x\..)", true, true, ""},
        {".", false, true, ""},
        {"a.jpg:stream", false, true, ""},
    };
    for (const auto& c : cases) check(c, PathStyle::windows);
}

TEST(ImagePaths, PosixRules) {
    // A backslash is an ordinary character here, so sub\a.jpg stays one whole name. A "/./" does
    // not hide /proc, while /devices passes because /dev must match as a whole component.
    const Case cases[] = {
        {"/tmp/a.jpg", true, false, "a.jpg"},
        {"sub/a.jpg", false, false, "a.jpg"},
        {R"(sub\a.jpg)", false, false, R"(sub\a.jpg)"},
        {"CON", false, false, "CON"},
        {"/dev/null", true, true, ""},
        {"/./proc/self/environ", true, true, ""},
        {"/sys/kernel/x", true, true, ""},
        {"//server/share/a.jpg", true, true, ""},
        {"/devices/a.jpg", true, false, "a.jpg"},
        {"/tmp/", true, true, ""},
        {"..", false, true, ""},
        {"/tmp/.", true, true, ""},
    };
    for (const auto& c : cases) check(c, PathStyle::posix);
}

TEST(ImagePaths, SystemPlaces) {
    EXPECT_TRUE(is_system_path("/proc/self/environ", PathStyle::posix));
    EXPECT_TRUE(is_system_path("/dev/null", PathStyle::posix));
    EXPECT_FALSE(is_system_path("/home/u/data/images/a.jpg", PathStyle::posix));
    EXPECT_TRUE(is_system_path(R"(\\?\UNC\server\share\a.jpg)", PathStyle::windows));
    EXPECT_FALSE(is_system_path(R"(C:\data\images\a.jpg)", PathStyle::windows));
}

TEST(ImagePaths, WebLinksAreCaseSensitive) {
    EXPECT_TRUE(is_web_link("https://a/b.jpg"));
    EXPECT_TRUE(is_web_link("http://a"));
    EXPECT_FALSE(is_web_link("HTTPS://a/b.jpg"));
    EXPECT_FALSE(is_web_link("ftp://a"));
}

}  // namespace
}  // namespace sh::lister
