#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardpool/card_recovery.h"

using namespace sh;

namespace {

std::vector<std::string> keys_of(const cardpool::RecoveredSales& sales) {
    std::vector<std::string> out;
    for (const Json& u : sales.used) out.push_back(u["key"].get<std::string>());
    return out;
}

}  // namespace

// Where the walk over the sales list breaks, and what it still finds after.
TEST(CardRecovery, WalkKnowsWhereItBrokeAndGoesOnAtTheNextSale) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> keys;
        bool complete;
        const char* broken_at;  // the bytes from the break on start with this ("" = at the end)
    };
    const std::vector<Case> cases = {
        {"whole",
         R"({"used": [{"key": "a"}, "note", 7, [1, {"key": "x"}], {"key": "b"}], "keys": [)",
         {"a", "b"},
         true,
         nullptr},
        {"unquoted value",
         R"({"used": [{"key": "a", "ts": oops}, {"key": "b"}]})",
         {"a", "b"},
         false,
         R"({"key": "a", "ts": oops})"},
        {"comment", "{\"used\": [{\"key\": \"a\"}, // note\n {\"key\": \"b\"}]}", {"a", "b"}, false, "// note"},
        {"stray brace", R"({"used": [{"key": "a"}}, {"key": "b"}]})", {"a", "b"}, false, "}, {"},
        {"cut in a sale", R"({"used": [{"key": "a"}, {"key": "b", "bu)", {"a", "b"}, false, R"({"key": "b", "bu)"},
        {"cut between", R"({"used": [{"key": "a"}, )", {"a"}, false, ""},
        {"nested cut", R"({"used": [{"key": "a", "x": {"y": [)", {"a"}, false, R"({"key": "a", "x")"},
        {"no list", R"({"keys": ["a"]})", {}, false, nullptr},
    };
    for (const Case& c : cases) {
        const cardpool::RecoveredSales sales = cardpool::recover_sales(c.bytes);
        EXPECT_EQ(keys_of(sales), c.keys) << c.name;
        EXPECT_EQ(sales.complete, c.complete) << c.name;
        if (!c.broken_at) {
            EXPECT_EQ(sales.broken_at, std::string::npos) << c.name;
        } else {
            ASSERT_LE(sales.broken_at, c.bytes.size()) << c.name;
            EXPECT_TRUE(c.bytes.substr(sales.broken_at).starts_with(c.broken_at)) << c.name;
        }
    }
}

// A quote lost to damage turns what is text and what is not: both readings count.
TEST(CardRecovery, QuotedTextsAreReadBothWaysRound) {
    const std::string bytes = R"(x {"key": "a}, {"key": "b", "k": "c\u0032"} "tail)";
    const auto texts = cardpool::quoted_texts(bytes, bytes.find('{'));
    for (const char* want : {"key", "a}, {", "b", "c\\u0032", "c2", ": "}) EXPECT_TRUE(texts.contains(want)) << want;
    EXPECT_FALSE(texts.contains("tail"));  // no closing quote
    EXPECT_FALSE(texts.contains("x {"));   // before the start
}
