/*
 * Drives ReplyRules through a MemoryConfigStore: each case stores a list under reply.rules, then
 * reads back which rule a text hits. The Rules helper flattens a hit into one string, so a table
 * row pins the rule's name, its kind and its answer together. A stored list is picked up during
 * the next match call, not when the store is updated, so a match has to come before compiled() or
 * signature() is compared. The later tests use those two to tell a rebuild from a reuse, then try
 * lists of the wrong shape, a costly pattern, and readers racing a writer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "reply_rules/reply_rules.h"
#include "support/memory_config_store.h"

using sh::Json;
using sh::rules::ReplyRules;
using sh::testing::MemoryConfigStore;

namespace {

struct Rules {
    // Declared ahead of rules, which is built from it: members are initialised in declaration
    // order, so swapping the two would pass on a pointer that is not yet constructed.
    std::shared_ptr<MemoryConfigStore> store = std::make_shared<MemoryConfigStore>();
    ReplyRules rules{store};

    explicit Rules(Json list = Json::array()) { set(std::move(list)); }
    void set(Json list) { store->update({{"reply", {{"rules", std::move(list)}}}}); }
    // "name/kind/payload" of the hit, "" for none.
    std::string hit(std::string_view text) {
        auto m = rules.match_full(text);
        return m ? m->name + "/" + m->kind + "/" + m->payload : "";
    }
};

Json rule(const char* keyword, const char* reply, Json extra = Json::object()) {
    Json r = {{"keyword", keyword}, {"reply", reply}};
    // Extras are laid over the pair, so they can replace keyword or reply as well as add members.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

}  // namespace

TEST(ReplyRuleSet, RulesAgainstTexts) {
    // The default name 规则N counts places in the stored list from 1, dropped entries included:
    // "Hello" answers as 规则3 although both entries before it are disabled.
    Rules r(Json::array({
        rule("a", "off", {{"enabled", false}}),                                 // 1 disabled
        rule("b", "off", {{"enabled", 0}}),                                     // 2 disabled
        rule("Hello", "hi"),                                                    // 3 unnamed
        rule(" 价格 ", "十元", {{"name", "价格"}}),                             // 4
        rule("^退款", "找客服", {{"regex", true}, {"name", "退款"}}),           // 5
        rule("pic", "text answer", {{"kind", "IMAGE"}, {"image", " a.png "}}),  // 6 image
        rule("blank", "", {{"kind", " image"}, {"image", "b.png"}}),            // 7 " image": a text rule without reply
        rule("noimg", "has reply", {{"kind", "image"}}),                        // 8 image rule without image
        rule("   ", "ws keyword"),                                              // 9 skipped
        rule("ÉTÉ", "summer", {{"name", "   "}}),                               // 10 blank name kept
        rule("x*", "empty match", {{"regex", true}, {"name", "any"}}),          // 11 matches everything
    }));
    struct Case {
        const char* text;
        const char* expect;
    };
    // "blank" and "noimg" fall through to x*, which can match zero characters, because entries 7
    // and 8 are unusable. The empty text still hits nothing, although x* could match it.
    const Case cases[] = {
        {"say HELLO there", "规则3/text/hi"},
        {"请问价格多少", "价格/text/十元"},
        {"退款怎么弄", "退款/text/找客服"},
        {" 退款怎么弄", "any/text/empty match"},  // the anchored pattern sees the text as received
        {"PIC please", "规则6/image/a.png"},
        {"blank", "any/text/empty match"},
        {"noimg", "any/text/empty match"},
        {"l'été", "   /text/summer"},
        {"hello 价格", "规则3/text/hi"},  // the earlier rule wins
        {"   ", "any/text/empty match"},  // only the pattern hits white space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(r.hit(c.text), c.expect) << c.text;

    // match gives the payload first and the rule's name second, unlike the string built by hit.
    auto pair = r.rules.match("价格?");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, "十元");
    EXPECT_EQ(pair->second, "价格");
    // Eleven entries less the disabled 1 and 2 and the unusable 7, 8 and 9 leave six.
    EXPECT_EQ(r.rules.compiled()->size(), 6u);
}

TEST(ReplyRuleSet, KeywordAndPatternFolding) {
    Rules r(Json::array({
        rule("straße", "de"),  // the full lower-case mapping on both sides; ß stays ß
        rule("İstanbul", "tr"), rule("Ǆ", "dz", {{"regex", true}}), rule("\\d{3}号", "num", {{"regex", true}}),
        Json{{"keyword", 1e16}, {"reply", 7}},  // numbers by their text
    }));
    // Lower-casing does not turn ß into ss, so this misses, while the capital ẞ in the next text
    // lowers to ß and hits.
    EXPECT_EQ(r.hit("STRASSE"), "");
    EXPECT_EQ(r.hit("STRAẞE"), "规则1/text/de");
    EXPECT_EQ(r.hit("İSTANBUL"), "规则2/text/tr");
    EXPECT_EQ(r.hit("ǆ"), "规则3/text/dz");
    // Full-width digits count as \d, so patterns work on Unicode digits and not just on 0 to 9.
    EXPECT_EQ(r.hit("１２３号"), "规则4/text/num");
    // The number 1e16 reads as the text 1e+16, which the lower-cased message contains; the numeric
    // reply 7 comes back as text too.
    EXPECT_EQ(r.hit("x 1E+16"), "规则5/text/7");
}

TEST(ReplyRuleSet, RebuildsOnlyWhenTheSignatureChanges) {
    Rules r(Json::array({rule("a", "1", {{"enabled", false}}), rule("b", "2")}));
    // No signature exists before the first match, since constructing the object compiles nothing.
    EXPECT_FALSE(r.rules.signature());
    r.rules.match_full("b");
    const auto first = r.rules.compiled();
    // The signature is the whole list as JSON text with sorted member names, disabled entries
    // included, which is why member order cannot cause a rebuild but an edit to a disabled rule
    // does.
    EXPECT_EQ(*r.rules.signature(),
              R"([{"enabled": false, "keyword": "a", "reply": "1"}, {"keyword": "b", "reply": "2"}])");

    // Same list, members in another order: no rebuild.
    r.set(Json::array({Json{{"reply", "1"}, {"enabled", false}, {"keyword", "a"}}, rule("b", "2")}));
    r.rules.match_full("b");
    EXPECT_EQ(r.rules.compiled(), first);

    // A change of a disabled entry, an unread key, or 1 -> 1.0 rebuilds.
    for (Json changed : {Json::array({rule("a", "1", {{"enabled", false}, {"x", 1}}), rule("b", "2")}),
                         Json::array({rule("a", "1", {{"enabled", false}, {"x", 1.0}}), rule("b", "2")}),
                         Json::array({rule("a", "1b", {{"enabled", false}}), rule("b", "2")})}) {
        // Each list is measured against the one before it, so the order of the three matters: the
        // second differs from the first just in 1 against 1.0.
        const auto before = r.rules.compiled();
        r.set(changed);
        r.rules.match_full("b");
        // Identity is compared, not content: an unread key leaves the usable rules as they were
        // and must still give a new object.
        EXPECT_NE(r.rules.compiled(), before) << changed.dump();
    }

    // Absent, null or empty rules: the empty list's signature.
    for (Json empty : {Json(nullptr), Json::array(), Json(0), Json("")}) {
        // A new instance per value, so that "[]" cannot be left over from the round before.
        Rules e;
        e.store->update({{"reply", {{"rules", empty}}}});
        EXPECT_FALSE(e.rules.match_full("x"));
        EXPECT_EQ(*e.rules.signature(), "[]");
    }
}

TEST(ReplyRuleSet, MalformedRulesFailEveryCallUntilFixed) {
    Rules r(Json::array({rule("b", "2")}));
    ASSERT_TRUE(r.rules.match_full("b"));
    const auto good = r.rules.compiled();
    const auto sig = r.rules.signature();

    for (Json bad : {Json::array({rule("b", "2"), "text entry"}), Json{{"a", 1}}, Json(5), Json("abc")}) {
        r.set(bad);
        // The second round shows that a bad list is not remembered as already handled: it throws
        // again instead of falling back on the last good rules.
        for (int i = 0; i < 2; ++i) {
            EXPECT_THROW(r.rules.match_full("b"), sh::rules::RulesFormatError) << bad.dump();
            EXPECT_THROW(r.rules.match_full(""), sh::rules::RulesFormatError) << "even for an empty text";
        }
        // A failed build replaces neither the compiled rules nor their signature.
        EXPECT_EQ(r.rules.compiled(), good);
        EXPECT_EQ(r.rules.signature(), sig);
    }
    // A store failure reaches the caller as HostError, not as a format error, even though the
    // stored list is still malformed here.
    r.store->fail_calls = true;
    EXPECT_THROW(r.rules.match_full("b"), sh::host::HostError);
    r.store->fail_calls = false;
    r.set(Json::array({rule("c", "3")}));
    EXPECT_EQ(r.hit("c"), "规则1/text/3");
}

TEST(ReplyRuleSet, BadAndRunawayPatternsAreNoHits) {
    const std::string evil = "(a+)+$";
    Rules r(Json::array(
        {rule("(", "bad", {{"regex", true}}), rule(evil.c_str(), "evil", {{"regex", true}}), rule("aaa", "plain")}));
    // The nested repeats can split a run of a's in exponentially many ways, and the final "!"
    // makes each attempt fail at $.
    const std::string message(100 * 1024, 'a');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.hit(message + "!"), "规则3/text/plain");  // the runaway rule counts as no hit
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // "(" does not compile and is dropped, while the runaway pattern is valid and stays: two of
    // three remain.
    EXPECT_EQ(r.rules.compiled()->size(), 2u);
}

TEST(ReplyRuleSet, ThreadsMatchWhileTheListChanges) {
    Rules r(Json::array({rule("k0", "r0")}));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                // The text holds all three keywords the writer cycles through, so a miss can only
                // come from a reader seeing a list in mid-change.
                auto m = r.rules.match_full("k0 k1 k2");
                // Every list holds one rule named 规则1 with a reply r<N>.
                if (!m || m->name != "规则1" || m->payload.rfind("r", 0) != 0) ++wrong;
            }
        });
    for (int i = 0; i < 3000; ++i) {
        const std::string k = "k" + std::to_string(i % 3), reply = "r" + std::to_string(i);
        // Even rounds store a pattern and odd ones a plain keyword, so readers cross both kinds of
        // matching.
        r.set(Json::array({rule(k.c_str(), reply.c_str(), {{"regex", i % 2 == 0}})}));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
