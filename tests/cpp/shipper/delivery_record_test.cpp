// The account's durable delivery record: one delivery per conversation
// within the hour whoever asks, no entry lost when several writers change it
// at once (each takes the record's file lock, as two host processes do), the
// retention, a damaged file, and file names that stay inside their folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "shipper/delivery_record.h"
#include "shipper/stock_fixture.h"

using namespace sh;
using namespace sh::ship;

namespace {

class Record : public shiptest::StockDir {
protected:
    DeliveryRecord make(double keep = kRedeliveryWindow) {
        return DeliveryRecord([this] { return DeliveryRecord::file_for(base_.string(), "acc1"); },
                              [keep] { return keep; });
    }
    PaidEntry entry(const std::string& conversation, double age = 0, PaidState state = PaidState::drawing) {
        return PaidEntry{conversation, "777", "", clock::wall() - age, state, "", "", {}};
    }
};

}  // namespace

TEST_F(Record, OneDeliveryPerConversationWithinTheHourWhoeverAsks) {
    std::atomic<int> granted{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&] {
            // Each writer its own record object and open lock file, as another process would have.
            if (!make().claim_delivery(entry("c1"))) ++granted;
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(granted.load(), 1);

    DeliveryRecord record = make(3 * 3600);
    record.put(entry("c2", 2 * 3600, PaidState::sent));   // kept, but older than the hour
    EXPECT_FALSE(record.claim_delivery(entry("c2")));
    record.put(entry("c3", 60, PaidState::held));          // nothing went out: no refusal
    EXPECT_FALSE(record.claim_delivery(entry("c3")));
    // A repeat that stops short (held) leaves the delivery it repeats on record...
    record.put(entry("c4", 600, PaidState::sent));
    record.put(entry("c4", 0, PaidState::held));
    ASSERT_TRUE(record.claim_delivery(entry("c4")));
    // ...while the same handling's own claim gives way to its failure.
    PaidEntry mine = entry("c5");
    ASSERT_FALSE(record.claim_delivery(mine));
    mine.state = PaidState::held;
    record.put(mine);
    EXPECT_FALSE(record.claim_delivery(entry("c5")));
    const auto earlier = record.claim_delivery(entry("c1"));
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->state, PaidState::drawing);
}

TEST_F(Record, ConcurrentWritersLoseNoEntry) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
            DeliveryRecord record = make();
            for (int i = 0; i < 15; ++i) record.put(entry("w" + std::to_string(w) + "-" + std::to_string(i)));
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(make().entries().size(), 90u);
}

TEST_F(Record, RetentionProgressAndMatches) {
    DeliveryRecord record = make(2 * 3600);
    PaidEntry e = entry("c1");
    record.put(e);
    record.advance("c1", e.ts + 1, PaidState::sent);      // another payment's stamp: untouched
    record.advance("c1", e.ts, PaidState::drawn, "K-1-****-0001");
    record.matched("c1", "O-1");
    record.put(entry("old", 3 * 3600));
    const auto all = record.entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].state, PaidState::drawn);
    EXPECT_EQ(all[0].keys, "K-1-****-0001");
    EXPECT_EQ(all[0].order_id, "O-1");
}

// Further payments of a conversation: kept in its entry beside the payment,
// through a new payment of the conversation, until the retention drops them;
// a file without them (as older builds write it) reads as it always did.
TEST_F(Record, FurtherPaymentsStayInTheirConversationsEntry) {
    const auto file = DeliveryRecord::file_for(base_.string(), "acc1");
    files::ensure_directory(file.parent_path());
    const double now = clock::wall();
    files::write_atomic(file, fmt::format(R"({{"entries": {{"c1": {{"item_id": "777", "buyer_id": "", "ts": {}, )"
                                          R"("state": "sent", "order_id": "O-1", "keys": ""}}}}}})",
                                          now - 60));
    DeliveryRecord record = make(2 * 3600);
    ASSERT_EQ(record.entries().size(), 1u);
    EXPECT_TRUE(record.entries()[0].further.empty());
    EXPECT_EQ(record.entries()[0].order_id, "O-1");

    record.further_payment("c1", {now - 30, "777"});
    record.further_payment("c2", {now - 20, ""});  // no entry yet: a held one for it
    record.put(entry("c1", 0, PaidState::sent));    // a new payment of c1
    record.further_payment("c1", {now - 3 * 3600, "888"});  // beyond the retention
    std::map<std::string, PaidEntry> by_conversation;
    for (auto& e : record.entries()) by_conversation[e.conversation] = e;
    ASSERT_EQ(by_conversation.size(), 2u);
    ASSERT_EQ(by_conversation["c1"].further.size(), 1u);
    EXPECT_EQ(by_conversation["c1"].further[0].item_id, "777");
    EXPECT_GT(by_conversation["c1"].ts, now - 1);
    EXPECT_EQ(by_conversation["c1"].order_id, "");
    EXPECT_EQ(by_conversation["c2"].state, PaidState::held);
    EXPECT_TRUE(by_conversation["c2"].further.empty());
    EXPECT_EQ(files::read_file(file).find("further") != std::string::npos, true);
}

TEST_F(Record, ADamagedFileIsSetAsideAndNamesStayInTheirFolder) {
    const auto file = DeliveryRecord::file_for(base_.string(), "acc1");
    files::ensure_directory(file.parent_path());
    files::write_atomic(file, "{not json");
    DeliveryRecord record = make();
    EXPECT_TRUE(record.entries().empty());
    record.put(entry("c1"));
    EXPECT_EQ(record.entries().size(), 1u);
    size_t aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(file.parent_path()))
        aside += f.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, 1u);

    EXPECT_EQ(DeliveryRecord::file_for("/b", "../x y").filename(), "%2E%2E%2Fx%20y.json");
    EXPECT_EQ(DeliveryRecord::file_for("/b", "").filename(), "_.json");
    EXPECT_EQ(DeliveryRecord::file_for("/b", "acc_1-A").parent_path(), "/b/data/ship_record");
}
