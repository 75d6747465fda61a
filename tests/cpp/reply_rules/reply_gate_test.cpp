/*
 * Drives the gate that decides whether a reply may go out now, given a cooldown per conversation,
 * a ban on repeating a text and a replay window that lengthens that ban. A check only reads, a
 * commit leaves the stamps that later checks measure against, and should_reply does both. All but
 * the threaded test run on a settings store in memory and a clock moved by hand, so waits can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "reply_rules/reply_rules.h"
#include "support/memory_config_store.h"

using sh::Json;
using sh::rules::ReplyRules;
using sh::testing::MemoryConfigStore;

namespace {

// Doubles of this size are about 2.4e-7 apart, so whole and half seconds added to it stay exact.
constexpr double kT = 1'700'000'000.0;

// A gate on a clock the test sets (the timeline needs exact gaps).
struct Gate {
    // Must stay ahead of rules, which is built from it. The clock lambda holds this, so a Gate
    // must not be copied or moved: the copy would go on reading the old object's now.
    std::shared_ptr<MemoryConfigStore> store;
    double now = kT;
    ReplyRules rules;
    explicit Gate(Json reply = Json::object())
        : store(std::make_shared<MemoryConfigStore>(Json{{"reply", std::move(reply)}})),
          rules(store, [this] { return now; }) {}
};

}  // namespace

// The waits follow from a default cooldown of 1.5 s and repeat time of 8 s: 1.5 - 1 = 0.5 and 8 -
// 2 = 6. With the replay window open a repeat is held for 60 s from the reply, not for the
// window's 600 s: 60 - 3 = 57. A clock set back by 5 s adds to the wait, 1.5 + 5 = 6.5.
TEST(ReplyGate, TimelineAfterOneReply) {
    struct Step {
        double at;  // seconds after the reply to "hello" in A
        bool replay_open;
        const char* cid;
        const char* text;
        bool ok;
        const char* reason;
        double wait;
    };
    const Step steps[] = {
        {1.0, false, "A", "anything", false, "cool", 0.5},
        {2.0, false, "A", "hello", false, "dup", 6.0},
        {2.0, false, "A", "other", true, "", 0.0},
        {2.0, false, "A", "  hello\u3000", false, "dup", 6.0},  // trimmed like the stamp
        {2.0, false, "A", "Hello", true, "", 0.0},              // no case folding
        {2.0, false, "B", "hello", true, "", 0.0},
        {8.0, false, "A", "hello", true, "", 0.0},  // strict comparisons
        {3.0, true, "A", "hello", false, "replay", 57.0},
        {30.0, true, "A", "hello", false, "replay", 30.0},
        {30.0, false, "A", "hello", true, "", 0.0},
        {-5.0, false, "A", "x", false, "cool", 6.5},  // the clock was set back
    };
    for (const auto& s : steps) {
        // A new gate for each step, so that no step sees the stamps or the window of another.
        Gate g;
        g.rules.commit_reply("A", "hello");
        g.now = kT + s.at;
        if (s.replay_open) g.rules.open_replay_window(Json(600));
        for (int repeat = 0; repeat < 2; ++repeat) {  // checking records nothing
            const auto v = g.rules.check_reply(s.cid, s.text);
            EXPECT_EQ(v.ok, s.ok) << s.at << " " << s.text;
            EXPECT_EQ(v.reason, s.reason) << s.at << " " << s.text;
            EXPECT_DOUBLE_EQ(v.wait_seconds, s.wait) << s.at << " " << s.text;
        }
    }
}

TEST(ReplyGate, SettingsAreReadLeniently) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        double secs;
    };
    const Case cases[] = {
        {Json(), 1.5},        {Json("x"), 1.5},  {Json(-1), 1.5},           {Json(std::nan("")), 1.5},
        {Json::array(), 1.5}, {Json("2"), 2.0},  {Json(" 2.5\u3000"), 2.5}, {Json("１_0"), 10.0},
        {Json(0), 0.0},       {Json(true), 1.0}, {Json("inf"), inf},        {Json("-inf"), 1.5},
    };
    // Null, words, arrays, negatives and NaN fall back to the default of 1.5. Numeric strings
    // count after trimming, even with a full-width digit and an underscore, and true counts as 1.
    for (const auto& c : cases) EXPECT_EQ(ReplyRules::secs(c.value, 1.5), c.secs) << c.value.dump();

    Gate endless(Json{{"cooldown_seconds", "Infinity"}});
    // An infinite cooldown holds back even a conversation that has had no reply yet.
    const auto v = endless.rules.check_reply("new", "first message");
    EXPECT_EQ(v.reason, "cool");
    EXPECT_TRUE(std::isinf(v.wait_seconds));

    Gate no_dedupe(Json{{"dedupe_seconds", 0}});
    no_dedupe.rules.commit_reply("A", "hello");
    // Two seconds is past the 1.5 s cooldown, so a refusal could come only from the repeat check.
    no_dedupe.now += 2;
    EXPECT_TRUE(no_dedupe.rules.check_reply("A", "hello").ok);
}

TEST(ReplyGate, ReplayWindowOnlyMovesLater) {
    Gate g;
    EXPECT_EQ(g.rules.replay_window_left(), 0.0);
    EXPECT_FALSE(g.rules.replay_until());
    // Zero, negative, non-numeric and NaN lengths leave the window unopened, so replay_until()
    // stays empty.
    for (Json nothing : {Json(0), Json(-3), Json("soon"), Json(nullptr), Json(std::nan(""))}) {
        g.rules.open_replay_window(nothing);
        EXPECT_FALSE(g.rules.replay_until()) << nothing.dump();
    }
    g.rules.open_replay_window(Json(100));
    EXPECT_DOUBLE_EQ(g.rules.replay_window_left(), 100.0);
    // The clock stands still here, so 30 s would end before the 100 s already set and changes
    // nothing.
    g.rules.open_replay_window(Json(30));
    EXPECT_DOUBLE_EQ(g.rules.replay_window_left(), 100.0);
    g.rules.open_replay_window(Json("300"));
    EXPECT_DOUBLE_EQ(g.rules.replay_window_left(), 300.0);
    // The default length does not reach beyond the 300 s still left, so the end stays where it is.
    g.rules.open_replay_window();
    EXPECT_DOUBLE_EQ(g.rules.replay_window_left(), 300.0);
    g.now += 301;
    // One second past the end gives 0, not -1.
    EXPECT_EQ(g.rules.replay_window_left(), 0.0);
}

// Old stamps go when a commit takes the count above 2000. The cases fit a cutoff of 120 s or twice
// the repeat time, whichever is longer: 8 s gives 120 and 100 s gives 200. A stamp exactly at the
// cutoff is dropped, which leaves just the new one.
TEST(ReplyGate, PruningAbove2000Entries) {
    struct Case {
        Json dedupe;
        double age;           // of the 2000 older stamps
        size_t recent_after;  // after the 2001st commit
    };
    const Case cases[] = {
        {Json(8.0), 119.9, 2001},
        {Json(8.0), 120.0, 1},
        {Json(100), 199.0, 2001},
        {Json(100), 200.0, 1},
    };
    for (const auto& c : cases) {
        Gate g(Json{{"dedupe_seconds", c.dedupe}});
        for (int i = 0; i < 2000; ++i) g.rules.commit_reply("A", "m" + std::to_string(i));
        EXPECT_EQ(g.rules.recent_stamps().size(), 2000u);
        g.now += c.age;
        g.rules.commit_reply("A", "last");
        EXPECT_EQ(g.rules.recent_stamps().size(), c.recent_after) << c.dedupe << " " << c.age;
    }

    Gate g;
    for (int i = 0; i < 2000; ++i) g.rules.commit_reply("c" + std::to_string(i), "x");
    g.now += 3599.0;
    g.rules.commit_reply("fresh-1", "x");  // 2001 conversations, none an hour old
    EXPECT_EQ(g.rules.cooldown_stamps().size(), 2001u);
    g.now += 1.0;
    g.rules.commit_reply("fresh-2", "x");  // the first 2000 are now 3600 s old
    // What remains is fresh-1, one second old, and fresh-2.
    EXPECT_EQ(g.rules.cooldown_stamps().size(), 2u);
}

TEST(ReplyGate, ShouldReplyChecksThenRecords) {
    Gate g;
    EXPECT_TRUE(g.rules.should_reply("A", "hello"));
    EXPECT_FALSE(g.rules.should_reply("A", "hello"));
    // The refused second call left no stamp of its own.
    EXPECT_EQ(g.rules.cooldown_stamps().size(), 1u);
    EXPECT_EQ(g.rules.recent_stamps().size(), 1u);
}

TEST(ReplyGate, StoreFailuresReachTheCaller) {
    Gate g;
    g.store->fail_calls = true;
    EXPECT_THROW(g.rules.check_reply("A", "x"), sh::host::HostError);
    EXPECT_THROW(g.rules.commit_reply("A", "x"), sh::host::HostError);
    // The failed commit must not leave a stamp behind, or the conversation would be cooling down
    // for a reply that was never recorded.
    EXPECT_TRUE(g.rules.cooldown_stamps().empty());
}

TEST(ReplyGate, ManyThreadsCheckAndCommit) {
    // The real clock: the gate must stay consistent under concurrent use.
    auto store =
        std::make_shared<MemoryConfigStore>(Json{{"reply", {{"cooldown_seconds", 0}, {"dedupe_seconds", 3600}}}});
    // With no cooldown and a repeat time of an hour, a pair once stamped stays refused for the
    // whole run.
    ReplyRules rules(store);
    rules.open_replay_window(Json(5));
    std::atomic<int> committed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // The conversation follows from i, so the threads all work through the same 400
                // pairs, spread over 50 conversations.
                const std::string cid = "c" + std::to_string(i % 50), text = "m" + std::to_string(i);
                // Check and commit are separate calls, so two threads may both pass the check for
                // one pair and both commit. That is why the count below is a lower bound.
                if (rules.check_reply(cid, text).ok) {
                    rules.commit_reply(cid, text);
                    ++committed;
                }
                rules.match_full(text);
                (void)rules.replay_window_left();
                if (t == 0 && i % 100 == 0) rules.open_replay_window(Json(5));
            }
        });
    for (auto& th : threads) th.join();
    // Every pair was seen by each of the 8 threads; at least one committed it,
    // and no later check of a stamped pair passes.
    EXPECT_GE(committed.load(), 400);
    // Exact, unlike the commit count: committing a pair twice renews its stamp instead of adding
    // one, and 400 is too few for pruning to start.
    EXPECT_EQ(rules.recent_stamps().size(), 400u);
    for (int i = 0; i < 400; ++i)
        EXPECT_FALSE(rules.check_reply("c" + std::to_string(i % 50), "m" + std::to_string(i)).ok);
}
