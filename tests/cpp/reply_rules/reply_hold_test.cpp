#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "reply_rules/reply_hold.h"
#include "support/memory_config_store.h"

using sh::Json;
using sh::rules::ReplyHold;
using sh::rules::ReplyRules;
using sh::testing::MemoryConfigStore;

namespace {

constexpr double kT = 1'700'000'000.0;

// Holds on a gate whose clock the test sets.
struct Held {
    Json reply = Json{{"cooldown_seconds", 0}};
    double now = kT;
    std::shared_ptr<ReplyRules> rules;
    Held()
        : rules(std::make_shared<ReplyRules>(std::make_shared<MemoryConfigStore>(Json{{"reply", reply}}),
                                             [this] { return now; })) {}
    std::pair<sh::rules::ReplyVerdict, ReplyHold> take(const char* cid, const char* text, double seconds = 120) {
        return ReplyHold::take(rules, cid, text, reply, seconds);
    }
};

}  // namespace

TEST(ReplyHold, ThePendingPairIsARepeatUntilSettled) {
    enum class End { commit, release, destroy, expire };
    for (End end : {End::commit, End::release, End::destroy, End::expire}) {
        Held h;
        auto [first, hold] = h.take("A", "几天发货");
        ASSERT_TRUE(first.ok);
        ASSERT_TRUE(hold);
        EXPECT_EQ(h.rules->pending(), 1u);

        // The same text (trimmed as the stamps are) is refused; another text
        // or conversation is not, and the plain check sees the mark too.
        h.now += 30;
        const auto again = h.take("A", " 几天发货 ").first;
        EXPECT_EQ(again.reason, "dup");
        EXPECT_DOUBLE_EQ(again.wait_seconds, 90.0);
        EXPECT_TRUE(h.take("A", "包邮吗").first.ok);
        EXPECT_TRUE(h.take("B", "几天发货").first.ok);
        EXPECT_FALSE(h.rules->check_reply("A", "几天发货").ok);
        h.rules->open_replay_window(Json(600));
        EXPECT_EQ(h.rules->check_reply("A", "几天发货").reason, "replay");

        switch (end) {
            case End::commit: hold.commit(); break;
            case End::release: hold.release(); break;
            case End::destroy: {
                ReplyHold gone = std::move(hold);
            } break;
            case End::expire: h.now += 90; break;
        }
        EXPECT_FALSE(end != End::expire && hold);
        EXPECT_EQ(h.rules->pending(), 0u);
        // Committed: the stamp refuses it now; otherwise it passes again.
        EXPECT_EQ(h.rules->check_reply("A", "几天发货").ok, end != End::commit) << static_cast<int>(end);
        EXPECT_EQ(h.rules->recent_stamps().size(), end == End::commit ? 1u : 0u);
    }
}

TEST(ReplyHold, RenewalAndAStaleHoldAfterItsDeadline) {
    Held h;
    auto [ok, hold] = h.take("A", "hello", 10);
    h.now += 8;
    hold.renew(10);  // the answer's making starts: ten more seconds from now
    h.now += 9;
    EXPECT_FALSE(h.take("A", "hello").first.ok);
    EXPECT_FALSE(hold.superseded());

    h.now += 2;  // past the renewed deadline: the text is let through again
    auto [second_ok, second] = h.take("A", "hello");
    ASSERT_TRUE(second_ok.ok);
    EXPECT_TRUE(hold.superseded());
    hold.release();  // the stale hold never drops the newer one's mark
    EXPECT_FALSE(h.take("A", "hello").first.ok);
    second.commit();
    EXPECT_EQ(h.rules->pending(), 0u);

    // Answered since it was taken (a commit without the hold): superseded too.
    auto [third_ok, third] = h.take("A", "other");
    EXPECT_FALSE(third.superseded());
    h.rules->commit_reply("A", "other");
    EXPECT_TRUE(third.superseded());
}

TEST(ReplyHold, ACommitStampsWithTheSettingsReadAtTheGate) {
    Held h;
    h.reply["dedupe_seconds"] = 30;
    auto [ok, hold] = h.take("A", "hello");
    hold.commit();
    hold.commit();  // once only
    h.now += 20;
    EXPECT_EQ(h.rules->check_reply_section("A", "hello", h.reply).reason, "dup");
    EXPECT_EQ(h.rules->cooldown_stamps().size(), 1u);
}

TEST(ReplyHold, OneHolderPerPairAcrossThreads) {
    auto rules = std::make_shared<ReplyRules>(
        std::make_shared<MemoryConfigStore>(Json{{"reply", {{"cooldown_seconds", 0}, {"dedupe_seconds", 3600}}}}));
    const Json reply = {{"cooldown_seconds", 0}, {"dedupe_seconds", 3600}};
    std::atomic<int> holders{0};
    std::array<std::atomic<int>, 200> answered{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto [v, hold] =
                    ReplyHold::take(rules, "c" + std::to_string(i % 20), "m" + std::to_string(i), reply, 60);
                if (!v.ok) continue;
                ++holders;
                if (i % 2) {
                    ++answered[i];
                    hold.commit();
                }  // the others are released: taken again by a later thread
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(rules->pending(), 0u);
    EXPECT_EQ(rules->recent_stamps().size(), 100u);
    for (int i = 1; i < 200; i += 2) EXPECT_EQ(answered[i].load(), 1) << i;  // never two holders at once
    EXPECT_GE(holders.load(), 200);
}
