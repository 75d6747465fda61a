// The online side of the local item list without a marketplace: the merge of
// handed-over rows racing other writers of the list, the readings of a
// description run's limit and pause, and the copy source's picture links.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lister/copy_source.h"
#include "lister/descriptions.h"
#include "lister/item_list.h"
#include "lister/lister.h"
#include "lister/online_items.h"
#include "support/memory_config_store.h"

namespace sh::lister {
namespace {

using testing::MemoryConfigStore;

// Checks the merge of online rows into the stored item list, then the reading of loosely typed run
// settings and picture links. row() builds the rows that merge_online joins to the list for one
// account, and the outcome is read from the list or from the merge's own missing and orphan
// counts. The Lister and the plain edit_items writers share one store, so both kinds of write meet
// on the same list. The last two tests are tables of input and expected answer and need no store.
Json row(const std::string& id, double price) {
    return Json{{"item_id", id}, {"title", "T" + id}, {"price_value", price}, {"status", "在售"}};
}

TEST(OnlineMerge, RacingWritersLoseNothing) {
    // Accounts A0 to A3 and B must all be listed: an item whose account is not in the document
    // counts as an orphan in a whole merge, as account X does in PartialReadsMarkNothing.
    auto store = std::make_shared<MemoryConfigStore>(
        Json::parse(R"({"accounts":[{"id":"A0"},{"id":"A1"},{"id":"A2"},{"id":"A3"},{"id":"B"}]})"));
    Lister lister(ListerServices{store, nullptr, nullptr});
    constexpr int kMerges = 4, kRounds = 25, kAdders = 4, kAdds = 50;
    std::vector<std::thread> threads;
    for (int m = 0; m < kMerges; ++m)
        threads.emplace_back([&, m] {
            for (int r = 0; r < kRounds; ++r) {
                Json rows = Json::array();
                // Merger 2 writes the ids 1200 to 1209, so mergers never share an item, and the
                // adders' ids start with 2. The price is 1 + r, so the last round, r = 24, leaves
                // 25.
                for (int i = 0; i < 10; ++i) rows.push_back(row("1" + std::to_string(m * 100 + i), 1.0 + r));
                // each merger its own account: a whole list of A0 leaves A1's items alone
                const Json out = merge_online(lister, "A" + std::to_string(m), rows, true);
                // A fatal assertion returns from this lambda only: the thread ends early and can
                // still be joined.
                ASSERT_TRUE(out.value("ok", false));
            }
        });
    for (int a = 0; a < kAdders; ++a)
        threads.emplace_back([&, a] {
            for (int i = 0; i < kAdds; ++i)
                edit_items(*store, [&](Json items) {
                    items.push_back(Json{{"item_id", "2" + std::to_string(a * 1000 + i)}, {"account_id", "B"}});
                    return items;
                });
        });
    for (auto& t : threads) t.join();
    const Json items = lister.my_items();
    // Each merger rewrites its own 10 items every round, so the merges leave 40 items, not 1000;
    // with 4 * 50 added ones the list holds 240.
    EXPECT_EQ(items.size(), static_cast<size_t>(kMerges * 10 + kAdders * kAdds));
    for (const Json& e : items) {
        const std::string id = e["item_id"].get<std::string>();
        if (id[0] == '1') {
            EXPECT_EQ(e["price"], static_cast<double>(kRounds));  // every merge's last round landed
            EXPECT_TRUE(e["online"].get<bool>());                 // a merge of another set never marks it
        } else {
            EXPECT_EQ(e["account_id"], "B");  // another live account's item, untouched
        }
    }
}

TEST(OnlineMerge, PartialReadsMarkNothing) {
    auto store = std::make_shared<MemoryConfigStore>(Json::parse(
        R"({"accounts":[{"id":"A"}],"listing":{"my_items":[{"item_id":"9","account_id":"A"},
            {"item_id":"8","account_id":"X"}]}})"));
    Lister lister(ListerServices{store, nullptr, nullptr});
    // The last argument says whether the rows are the account's whole list. With false, the
    // absence of item 9 proves nothing; with true below, 9 counts as missing and 8, of the
    // unlisted account X, as an orphan.
    const Json partial = merge_online(lister, "A", Json::array({row("1", 2)}), false);
    EXPECT_EQ(partial["missing"], 0);
    EXPECT_EQ(partial["orphan"], 0);
    const Json whole = merge_online(lister, "A", Json::array({row("1", 2)}), true);
    EXPECT_EQ(whole["missing"], 1);
    EXPECT_EQ(whole["orphan"], 1);
}

TEST(DescFetch, LimitAndPauseReadings) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Zero, unreadable and non-finite values give 30; the rest are cut to whole numbers and held
    // within 1 to 200. 0.4 is cut to 0 and so gives 30, while -1 is raised to 1. 1e300 must be
    // bounded before it becomes an integer, as it does not fit one.
    const std::pair<Json, std::int64_t> limits[] = {{nullptr, 30},
                                                    {0, 30},
                                                    {0.4, 30},
                                                    {1, 1},
                                                    {-1, 1},
                                                    {-1e300, 1},
                                                    {2.9, 2},
                                                    {"5", 5},
                                                    {" 7 ", 7},
                                                    {500, 200},
                                                    {1e300, 200},
                                                    {nan, 30},
                                                    {inf, 30},
                                                    {-inf, 30},
                                                    {"nan", 30},
                                                    {"abc", 30},
                                                    {"", 30},
                                                    {true, 1},
                                                    {Json::array({1}), 30}};
    // dump() writes nan and infinity as null, so a failure message showing null may stand for any
    // of these rows.
    for (const auto& [v, want] : limits) EXPECT_EQ(desc_fetch_limit(v), want) << v.dump();
    // Zero is a real pause here, not a request for the default, and negatives come back unbounded:
    // -2 stays -2.0.
    const std::pair<Json, double> pauses[] = {{nullptr, 0.6}, {0, 0.0},   {-2, -2.0}, {"1.5", 1.5},
                                              {nan, 0.6},     {inf, 0.6}, {"x", 0.6}, {Json::object(), 0.6}};
    for (const auto& [v, want] : pauses) EXPECT_EQ(desc_fetch_interval(v), want) << v.dump();
}

TEST(CopySource, WebPictureLinksOnly) {
    const std::pair<const char*, const char*> refs[] = {
        {"https://img.example.test/a.jpg", "https://img.example.test/a.jpg"},
        {"HTTP://img.example.test/a.jpg", "http://img.example.test/a.jpg"},
        {"//img.example.test/a.jpg", "https://img.example.test/a.jpg"},
        {"///etc/passwd", ""},
        {"https:///etc/passwd", ""},
        {"http:\\\\x", ""},
        {"//\\host", ""},
        {"\\\\host\\share\\a.jpg", ""},
        {"/etc/passwd", ""},
        {"a.jpg", ""},
        {"C:\\a.jpg", ""},
        {"file:///etc/hosts", ""},
        {"ftp://host/a.jpg", ""},
        {" https://img/a.jpg", ""},
        {"", ""}};
    for (const auto& [ref, want] : refs) EXPECT_EQ(web_picture(ref), want) << ref;
}

}  // namespace
}  // namespace sh::lister
