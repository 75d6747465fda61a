// Lenient reading of the connection's timings, and the user-facing texts.
#include <gtest/gtest.h>

#include "base/json.h"
#include "live_link/connection_settings.h"
#include "live_link/notice_texts.h"

using namespace sh;
using namespace sh::live;

// Checks how the connection's timings are read from parsed JSON and how waits, notices and log
// lines are worded. reconnect_backoff turns a settings value into a list of delays, Backoff walks
// that list one step per next() call, and backoff_log words each wait. positive_seconds reads one
// interval on its own and yields nothing for a value it can't use. The table-driven tests print
// the failing input, so a new case needs only a new row.
TEST(ConnectionSettings, BackoffListFallsBackToTheDefault) {
    // Comparing dumped text also checks the number form: 0 and 7 must come back without a decimal
    // point next to 2.5.
    const auto as_text = [](const std::vector<Json>& v) { return dump_json(Json(v)); };
    const struct {
        const char* advanced;
        const char* delays;
    } cases[] = {
        {R"({})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [1]})", "[1]"},
        {R"({"reconnect_backoff": [0, 2.5, 7]})", "[0,2.5,7]"},
        {R"({"reconnect_backoff": []})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": "3,5"})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [1, "2"]})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [1, true]})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [-1]})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [NaN]})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": [Infinity]})", "[3,5,10,30,60]"},
        {R"({"reconnect_backoff": null})", "[3,5,10,30,60]"},
        {R"([])", "[3,5,10,30,60]"},
    };
    // One bad element discards the whole list: [1, "2"] gives the five defaults, not [1]. Zero is
    // a valid delay, while true is refused here although positive_seconds reads it as 1.
    for (const auto& c : cases) EXPECT_EQ(as_text(reconnect_backoff(parse_json(c.advanced))), c.delays) << c.advanced;
}

TEST(ConnectionSettings, BackoffSequenceRepeatsItsLastValueUntilReset) {
    Backoff b(reconnect_backoff(Json::object()));
    std::vector<std::string> waits;
    // Seven calls run two past the five default steps, so 60 appears three times.
    for (int i = 0; i < 7; ++i) waits.push_back(backoff_log(b.next()));
    EXPECT_EQ(waits, (std::vector<std::string>{"3 秒后重连...", "5 秒后重连...", "10 秒后重连...", "30 秒后重连...",
                                               "60 秒后重连...", "60 秒后重连...", "60 秒后重连..."}));
    b.reset();
    // After reset the next wait is the first step, 3, not another 60.
    EXPECT_EQ(seconds_of(b.next()), 3.0);
    Backoff half(reconnect_backoff(parse_json(R"({"reconnect_backoff": [0.5]})")));
    EXPECT_EQ(backoff_log(half.next()), "0.5 秒后重连...");
}

TEST(ConnectionSettings, TheLargestStepIsTheLongestWaitWhereverItStands) {
    // a connection must serve longer than this before the ladder starts over
    const struct {
        const char* advanced;
        double largest;
    } cases[] = {
        {R"({})", 60},
        {R"({"reconnect_backoff": [1, 5]})", 5},
        {R"({"reconnect_backoff": [30, 2.5, 7]})", 30},
        {R"({"reconnect_backoff": [0]})", 0},
        {R"({"reconnect_backoff": "x"})", 60},
    };
    for (const auto& c : cases) {
        Backoff b(reconnect_backoff(parse_json(c.advanced)));
        b.next();  // where the index stands does not matter
        // The maximum is taken over the whole list, not from its end: [30, 2.5, 7] gives 30
        // although 7 stands last.
        EXPECT_EQ(b.largest(), c.largest) << c.advanced;
    }
    // An empty list handed straight to Backoff, bypassing reconnect_backoff, still has the default
    // ladder's maximum.
    EXPECT_EQ(Backoff({}).largest(), 60);
}

TEST(ConnectionSettings, IntervalsMustBePositiveNumbers) {
    const struct {
        const char* value;
        std::optional<double> seconds;
    } cases[] = {
        {"15", 15},
        {"0.25", 0.25},
        {"\"20\"", 20},
        {"\" 1e1 \"", 10},
        {"true", 1},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"\"abc\"", std::nullopt},
        {"null", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"\"inf\"", std::nullopt},
        {"[15]", std::nullopt},
    };
    // Strings are trimmed and parsed, so " 1e1 " gives 10, but "inf" is refused just like a bare
    // Infinity.
    for (const auto& c : cases) EXPECT_EQ(positive_seconds(parse_json(c.value)), c.seconds) << c.value;
}

TEST(NoticeTexts, LabelsNoticesAndLogLines) {
    // The first non-empty argument wins, in the order given, with a fixed label when all three are
    // empty.
    EXPECT_EQ(account_label("小店", "主账号", "a1b2c3d4"), "小店");
    EXPECT_EQ(account_label("", "主账号", "a1b2c3d4"), "主账号");
    EXPECT_EQ(account_label("", "", "a1b2c3d4"), "a1b2c3d4");
    EXPECT_EQ(account_label("", "", ""), "默认账号");

    std::string long_error;
    // Each character takes three bytes in UTF-8, so the input has 390 bytes and the notice keeps
    // 120 characters, 360 bytes. A cut at 120 bytes would keep only 40.
    for (int i = 0; i < 130; ++i) long_error += "错";
    const std::string notice = cookie_invalid_notice(long_error);
    EXPECT_EQ(notice, "登录态失效，自动回复/发货已停止\n请到后台「账号管理」重新扫码登录\n`" +
                          long_error.substr(0, 120 * 3) + "`");
    EXPECT_EQ(risk_notice("要验证"), "闲鱼要求滑块/二次验证，本账号暂时无法收发消息\n`要验证`");
    EXPECT_EQ(cookie_invalid_log("e"), "Cookie 失效: e（5 分钟后自动重试，请尽快到管理后台更新 Cookie）");
    EXPECT_EQ(risk_log("e"), "e（5 分钟后自动重试）");

    EXPECT_EQ(close_log(1000, std::string("bye")), "连接关闭: code=1000 msg=bye");
    EXPECT_EQ(close_log(std::nullopt, std::nullopt), "连接关闭: code=None msg=None");
    EXPECT_EQ(offline_notice(std::nullopt), "WebSocket 连接中断（code=None），正在按退避策略自动重连");
    EXPECT_EQ(offline_notice(4001), "WebSocket 连接中断（code=4001），正在按退避策略自动重连");
    EXPECT_EQ(replay_window_log(120), "已打开「消息重放窗口」120 秒（期间同一句话不会重复回复）");
    EXPECT_EQ(replay_window_log(Json("abc")), "已打开「消息重放窗口」abc 秒（期间同一句话不会重复回复）");
    // The value is printed in its own form: the integer 120 has no decimals, the float keeps its
    // ".0".
    EXPECT_EQ(replay_window_log(90.0), "已打开「消息重放窗口」90.0 秒（期间同一句话不会重复回复）");
}
