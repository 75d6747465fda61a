// What the log writes of a message: one physical line whatever the message
// holds, the rest of the text as it came.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"

using namespace sh;

TEST(LogText, ControlCharactersAndLineBreaksAreEscaped) {
    const struct {
        std::string text;
        const char* written;
    } cases[] = {
        {"收到消息 [买家]: 在吗", "收到消息 [买家]: 在吗"},
        {"买家\r\n2024-01-01 00:00:00.000 | ERROR   | [平台发货] 订单 123 已在闲鱼确认发货",
         "买家\\r\\n2024-01-01 00:00:00.000 | ERROR   | [平台发货] 订单 123 已在闲鱼确认发货"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31m红\x1b[0m", "\\x1b[31m红\\x1b[0m"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"x\xc2\x85y\u2028z\u2029", "x\\u0085y\\u2028z\\u2029"},
        // near misses stay: other characters of the same lead bytes, a lone
        // continuation byte, a cut-off sequence, the backslash itself
        {"\u00a0\xc2\x84\u2027\u202a…", "\u00a0\xc2\x84\u2027\u202a…"},
        {"\x85 \xe2\x80", "\x85 \xe2\x80"},
        {"C:\\data\\n", "C:\\data\\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log_escaped(c.text), c.written) << c.text;
}
