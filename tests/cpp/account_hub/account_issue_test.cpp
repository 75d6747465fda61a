/*
 * Checks two pure functions against fixed inputs: classify_issue, which turns an account snapshot
 * and a running flag into a kind and a text, and AccountHub::unb_of, which picks one value out of
 * a cookie string.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "account_hub/account_hub.h"
#include "account_hub/account_issue.h"

namespace sh::hub {
namespace {

TEST(AccountIssue, FirstMatchingRuleDecides) {
    struct Case {
        Json snap;
        bool running;
        const char* kind;
        const char* text;
    };
    // A connected account has no issue even with need_relogin set, and a stopped one reports
    // need_relogin but not last_error. Error text is trimmed, U+3000 included, and matched by
    // case: "RGV587" is risk, "rgv587" falls to conn.
    const Case cases[] = {
        {{{"connected", true}, {"need_relogin", true}}, true, "", ""},
        {{{"need_relogin", true}}, false, "cookie", "登录态已失效，需要重新扫码登录"},
        {{{"last_error", "风控"}}, false, "", ""},
        {{{"last_error", "\u3000 RGV587 \u3000"}}, true, "risk", "RGV587"},
        {{{"last_error", "rgv587"}}, true, "conn", "rgv587"},
        {{{"last_error", "Token 失效"}}, true, "cookie", "Token 失效"},
        {{{"last_error", "滑块验证 凭证"}}, true, "risk", "滑块验证 凭证"},
        {{{"last_error", nullptr}}, true, "", ""},
        {{{"last_error", 0}}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snap.dump());
        EXPECT_EQ(classify_issue(c.snap, c.running), (Json{{"kind", c.kind}, {"text", c.text}}));
    }
    EXPECT_THROW(classify_issue(Json::array(), true), std::invalid_argument);
}

TEST(AccountHubCookie, UnbOfTakesTheFirstUnbSegment) {
    EXPECT_EQ(AccountHub::unb_of("a=1; unb=123"), "123");
    // The split is at the first '=', so the value keeps its own. A bare "unb" still counts as the
    // first segment, hence "" below, not "3".
    EXPECT_EQ(AccountHub::unb_of(" unb = x=y ;unb=2"), "x=y");
    EXPECT_EQ(AccountHub::unb_of("UNB=1"), "");
    EXPECT_EQ(AccountHub::unb_of("unb;unb=3"), "");
    EXPECT_EQ(AccountHub::unb_of(""), "");
}

}  // namespace
}  // namespace sh::hub
