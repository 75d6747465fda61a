// The account's durable delivery record: one delivery per conversation
// within the hour whoever asks, no entry lost when several writers change it
// at once (each takes the record's file lock, as two host processes do), the
// retention, a damaged file, and file names that stay inside their folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_lock.h"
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
    record.put(entry("c2", 2 * 3600, PaidState::sent));  // kept, but older than the hour
    EXPECT_FALSE(record.claim_delivery(entry("c2")));
    record.put(entry("c3", 60, PaidState::held));  // nothing went out: no refusal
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
    record.advance("c1", e.ts + 1, PaidState::sent);  // another payment's stamp: untouched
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
    record.further_payment("c2", {now - 20, ""});           // no entry yet: a held one for it
    record.put(entry("c1", 0, PaidState::sent));            // a new payment of c1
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

namespace {

// A writer that is gone: this process's id given again to a later process.
proc::ProcessStamp gone_writer(const std::string& which = "-earlier") {
    return {proc::this_process().pid, proc::this_process().start + which};
}

PaidEntry written_by(PaidEntry e, proc::ProcessStamp writer) {
    e.writer = std::move(writer);
    return e;
}

}  // namespace

TEST_F(Record, ArrivalsClaimsAndTheirWriters) {
    DeliveryRecord record = make();
    const Arrival a1{clock::wall()}, a2{clock::wall() + 1};
    record.arrived("c1", a1, "777");
    record.arrived("c1", a2);
    auto all = record.entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].state, PaidState::waiting);
    EXPECT_EQ(all[0].item_id, "777");
    EXPECT_EQ(all[0].arrivals, (std::vector<Arrival>{a1, a2}));

    // The claim takes its own arrival off and keeps the other one waiting.
    ASSERT_FALSE(record.claim_delivery(entry("c1", 0, PaidState::claimed), a1));
    all = record.entries();
    EXPECT_EQ(all[0].state, PaidState::claimed);
    EXPECT_EQ(all[0].arrivals, std::vector<Arrival>{a2});
    // A running claim blocks a second shipper, and a repeat stopping short
    // does not hide it...
    const auto earlier = make().claim_delivery(entry("c1", -5, PaidState::claimed), a2);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->state, PaidState::claimed);
    // The refused reminder stays on record until its refusal is told.
    EXPECT_EQ(record.entries()[0].arrivals, std::vector<Arrival>{a2});
    record.settle("c1", a2);
    EXPECT_TRUE(record.entries()[0].arrivals.empty());
    record.put(entry("c1", -6, PaidState::held));
    EXPECT_EQ(record.entries()[0].state, PaidState::claimed);
    EXPECT_TRUE(earlier->under_way());
    // ...while a claim whose writer is gone is no delivery, and a delivery
    // that ended with a notice is none under way.
    PaidEntry failed = entry("c4", 0, PaidState::drawn);
    EXPECT_TRUE(failed.under_way());
    failed.noticed = true;
    EXPECT_FALSE(failed.under_way());
    EXPECT_FALSE(written_by(entry("c4", 0, PaidState::drawn), gone_writer()).under_way());
    record.put(written_by(entry("c2", 60, PaidState::claimed), gone_writer()));
    EXPECT_FALSE(record.claim_delivery(entry("c2", 0, PaidState::claimed)));

    // A repeat dropped before it wrote anything leaves no waiting entry
    // behind, unless it was a further payment.
    const Arrival a3{clock::wall()}, a5{clock::wall()};
    record.arrived("c3", a3);
    record.settle("c3", a3);
    record.arrived("c5", a5);
    record.further_payment("c5", FurtherPayment{clock::wall(), "777"});
    record.settle("c5", a5);
    std::map<std::string, size_t> further;
    for (const auto& e : record.entries()) further[e.conversation] = e.further.size();
    EXPECT_FALSE(further.contains("c3"));
    EXPECT_EQ(further["c5"], 1u);
}

TEST_F(Record, WorkCutOffIsHandedOverOnce) {
    DeliveryRecord record = make(3 * 3600);
    auto sent = [&](const std::string& c, ConfirmState confirm, const std::string& order = "") {
        PaidEntry e = written_by(entry(c, 600, PaidState::sent), gone_writer());
        e.confirm = confirm;
        e.order_id = order;
        record.put(e);
    };
    record.arrived("waits", Arrival{clock::wall() - 30, gone_writer()}, "777");
    record.arrived("queued-here", Arrival{clock::wall()});  // this process's: not cut off
    record.put(written_by(entry("claimed", 60, PaidState::claimed), gone_writer()));
    PaidEntry drawn = written_by(entry("drawn", 60, PaidState::drawn), gone_writer());
    drawn.keys = "K-1-****-0001";
    record.put(drawn);
    record.put(written_by(entry("drawn-long-ago", 2 * 3600, PaidState::drawn), gone_writer()));
    record.put(entry("drawing-here", 60, PaidState::drawing));
    sent("unconfirmed", ConfirmState::pending);
    sent("confirmed", ConfirmState::ended);
    sent("switched-off", ConfirmState::off);
    sent("matched", ConfirmState::pending, "O-1");
    sent("earlier-build", ConfirmState::pending);
    {
        // An entry written before entries named their writer.
        PaidEntry old = written_by(entry("earlier-build", 600, PaidState::sent), {});
        old.confirm = ConfirmState::ended;  // how such a file reads
        record.put(old);
    }

    std::map<std::string, CutOff::Kind> cut;
    for (const CutOff& c : record.take_cut_off()) cut[c.entry.conversation] = c.kind;
    EXPECT_EQ(cut, (std::map<std::string, CutOff::Kind>{{"waits", CutOff::Kind::waiting},
                                                        {"claimed", CutOff::Kind::claimed},
                                                        {"drawn", CutOff::Kind::preparing},
                                                        {"unconfirmed", CutOff::Kind::unconfirmed}}));
    std::map<std::string, PaidEntry> after;
    for (auto& e : record.entries()) after[e.conversation] = e;
    EXPECT_EQ(after["waits"].state, PaidState::held);  // still an unmatched payment of the item
    EXPECT_EQ(after["waits"].item_id, "777");
    EXPECT_EQ(after["claimed"].state, PaidState::held);
    EXPECT_TRUE(after["drawn"].noticed);
    EXPECT_EQ(after["drawn"].state, PaidState::drawn);
    EXPECT_EQ(after["unconfirmed"].writer, proc::this_process());  // this process finishes it now
    EXPECT_EQ(after["queued-here"].state, PaidState::waiting);
    EXPECT_TRUE(make().take_cut_off().empty());
}

// A hand edit that leaves an entry's stage unreadable keeps it delivered for
// the hour; when what is still legible says its confirmation had not ended
// and its writer is gone, the seller hears of it once.
TEST_F(Record, ADamagedEntryWithItsConfirmationOutstandingIsHandedOverOnce) {
    DeliveryRecord record = make();
    auto sent = [&](const std::string& c, ConfirmState confirm, proc::ProcessStamp writer,
                    const std::string& order = "") {
        PaidEntry e = written_by(entry(c, 600, PaidState::sent), std::move(writer));
        e.confirm = confirm;
        e.order_id = order;
        record.put(e);
    };
    sent("outstanding", ConfirmState::pending, gone_writer());
    sent("writer-runs", ConfirmState::pending, proc::this_process());
    sent("confirmed", ConfirmState::ended, gone_writer());
    sent("matched", ConfirmState::pending, gone_writer(), "O-1");
    const auto file = DeliveryRecord::file_for(base_.string(), "acc1");
    std::string text = files::read_file(file);
    for (size_t at; (at = text.find("\"sent\"")) != std::string::npos;) text.replace(at, 6, "\"Sent\"");
    files::write_atomic(file, text);

    std::map<std::string, CutOff::Kind> cut;
    for (const CutOff& c : record.take_cut_off()) cut[c.entry.conversation] = c.kind;
    EXPECT_EQ(cut, (std::map<std::string, CutOff::Kind>{{"outstanding", CutOff::Kind::damaged}}));
    for (const PaidEntry& e : record.entries()) {
        EXPECT_EQ(e.state, PaidState::unreadable) << e.conversation;
        EXPECT_TRUE(e.blocks_at(clock::wall())) << e.conversation;
    }
    EXPECT_TRUE(make().take_cut_off().empty());
}

// Every shipper of the account gets the same pushes: a reminder that another
// shipper took up, or the copy of one already handed over, is not reported
// again; and once the seller was told to see to a payment by hand, a push
// that comes again delivers nothing for the hour.
TEST_F(Record, CopiesOfOnePushAndThePaymentsLeftToTheSeller) {
    DeliveryRecord record = make();
    const double now = clock::wall();
    // Two processes that are gone both had the reminder queued: one report.
    record.arrived("both-gone", Arrival{now - 20, gone_writer("-a")}, "777");
    record.arrived("both-gone", Arrival{now - 19, gone_writer("-b")});
    // One process queued it; another one took it up and delivered.
    record.arrived("delivered-elsewhere", Arrival{now - 20, gone_writer("-a")});
    {
        const Arrival copy{now - 19.5, gone_writer("-b")};
        record.arrived("delivered-elsewhere", copy);
        PaidEntry e = written_by(entry("delivered-elsewhere", 18, PaidState::sent), gone_writer("-b"));
        e.confirm = ConfirmState::ended;
        record.put(e, copy);
    }
    // Another process delivered a later purchase of the conversation: this
    // process's reminder of the first one, queued when it ended, is reported.
    record.arrived("a-later-purchase-elsewhere", Arrival{now - 30, gone_writer("-a")});
    {
        const Arrival later{now - 20, gone_writer("-b")};
        record.arrived("a-later-purchase-elsewhere", later);
        PaidEntry e = written_by(entry("a-later-purchase-elsewhere", 19, PaidState::sent), gone_writer("-b"));
        e.confirm = ConfirmState::ended;
        record.put(e, later);
    }
    // A shipper still running has it in hand.
    record.arrived("in-hand-here", Arrival{now - 20, gone_writer("-a")});
    record.arrived("in-hand-here", Arrival{now - 19});
    // A later reminder of the same writer that delivered is no copy.
    record.put(written_by(entry("later-payment", 600, PaidState::held), gone_writer("-b")));
    record.arrived("later-payment", Arrival{now - 20, gone_writer("-a")});
    // Another process handled the conversation's first purchase 20 s before
    // this one's reminder came: a second purchase, not a copy.
    {
        const Arrival first{now - 40, gone_writer("-b")};
        record.arrived("second-purchase", first);
        PaidEntry held = written_by(entry("second-purchase", 0, PaidState::held), gone_writer("-b"));
        held.ts = now - 40;
        record.put(held, first);
        record.arrived("second-purchase", Arrival{now - 20, gone_writer("-a")});
    }
    // The companion that came with the reminder a handling took up, queued
    // behind it when its process ended (or given to a rebuilt shipper), is
    // that payment's; a reminder a minute later is a payment of its own.
    for (const std::string c : {"companion", "a-minute-later"}) {
        const Arrival first{now - 100, gone_writer("-c")};
        record.arrived(c, first);
        record.arrived(c, Arrival{now - (c == "companion" ? 99 : 40), gone_writer("-c")});
        PaidEntry handled = written_by(entry(c, 0, PaidState::claimed), gone_writer("-c"));
        handled.ts = now - 98;
        ASSERT_FALSE(record.claim_delivery(handled, first));
        record.advance(c, handled.ts, PaidState::sent);
        record.confirm_ended(c, handled.ts, ConfirmState::ended);
    }

    std::map<std::string, int> told;
    for (const CutOff& c : record.take_cut_off()) ++told[c.entry.conversation];
    EXPECT_EQ(told, (std::map<std::string, int>{{"both-gone", 1},
                                                {"later-payment", 1},
                                                {"a-minute-later", 1},
                                                {"second-purchase", 1},
                                                {"a-later-purchase-elsewhere", 1}}));

    // What the seller was told to deliver by hand blocks a delivery for the
    // hour, in every process; what was handed over as nothing is no block.
    std::map<std::string, PaidEntry> after;
    for (auto& e : record.entries()) after[e.conversation] = e;
    EXPECT_TRUE(after["both-gone"].blocks_at(now));
    EXPECT_FALSE(after["both-gone"].blocks_at(now + kRedeliveryWindow));
    const auto earlier = make().claim_delivery(entry("both-gone", -5, PaidState::claimed));
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->state, PaidState::held);
    EXPECT_GT(earlier->manual_since, 0);
    EXPECT_EQ(after["in-hand-here"].manual_since, 0);
    EXPECT_FALSE(make().claim_delivery(entry("in-hand-here", -5, PaidState::claimed)));
    // A reminder this process gives up is the seller's to see to as well.
    record.arrived("given-up", Arrival{now});
    ASSERT_TRUE(record.give_up("given-up", Arrival{now}));
    EXPECT_TRUE(make().claim_delivery(entry("given-up", -5, PaidState::claimed)));
}

// One message id on both sides is one push, whatever the seconds between the
// copies; otherwise the seconds decide (different ids close together may be
// a payment's two reminders). A push another shipper settled as a repeat (a
// companion that came late, say) is seen to as well.
TEST_F(Record, MessageIdsTellCopiesFromPayments) {
    DeliveryRecord record = make();
    const double now = clock::wall();
    enum class Other { gone, running, took_up, settled };  // who has the other reminder
    struct Case {
        const char* conversation;
        Other other;
        std::string other_id;
        std::string gone_id;
        double apart;  // seconds between the two reminders
        int told;      // reports of the gone writer's reminder(s)
    };
    const Case cases[] = {
        {"gone-same-id-5s", Other::gone, "M1", "M1", 5, 1},
        {"gone-other-id-1s", Other::gone, "M1", "M2", 1, 1},
        {"gone-other-id-5s", Other::gone, "M1", "M2", 5, 2},
        {"gone-one-id-unknown-1s", Other::gone, "", "M2", 1, 1},
        {"running-same-id-5s", Other::running, "M1", "M1", 5, 0},
        {"running-other-id-1s", Other::running, "M1", "M2", 1, 0},
        {"running-other-id-5s", Other::running, "M1", "M2", 5, 1},
        {"running-id-unknown-5s", Other::running, "M1", "", 5, 1},
        {"took-up-same-id-5s", Other::took_up, "M1", "M1", 5, 0},
        {"took-up-other-id-5s", Other::took_up, "M1", "M2", 5, 1},
        {"took-up-id-unknown-5s", Other::took_up, "", "M1", 5, 1},
        // The payment's companion is a push of its own, with its own id.
        {"took-up-companion-1s", Other::took_up, "M1", "M2", 1, 0},
        {"settled-same-id-10s", Other::settled, "M1", "M1", 10, 0},
        {"settled-other-id-10s", Other::settled, "M1", "M2", 10, 1},
        {"settled-id-unknown-10s", Other::settled, "", "", 10, 1},
    };
    for (const Case& c : cases) {
        const bool live = c.other == Other::running || c.other == Other::settled;
        const Arrival other{now - 30, live ? proc::this_process() : gone_writer("-b"), c.other_id};
        record.arrived(c.conversation, other);
        record.arrived(c.conversation, Arrival{now - 30 + c.apart, gone_writer("-a"), c.gone_id});
        if (c.other == Other::took_up) {
            PaidEntry e = written_by(entry(c.conversation, 25, PaidState::sent), gone_writer("-b"));
            e.confirm = ConfirmState::ended;
            record.put(e, other);
        }
        if (c.other == Other::settled) record.settle(c.conversation, other);
    }
    std::map<std::string, int> told;
    for (const CutOff& cut : record.take_cut_off()) ++told[cut.entry.conversation];
    for (const Case& c : cases) EXPECT_EQ(told[c.conversation], c.told) << c.conversation;
}

TEST_F(Record, ADamagedRecordForgetsNothing) {
    const auto file = DeliveryRecord::file_for(base_.string(), "acc1");
    const double now = clock::wall();
    struct Case {
        const char* what;
        std::string text;
        std::map<std::string, PaidState> read;  // what the record holds after
    };
    const std::string c1 = fmt::format(R"("c1": {{"item_id": "777", "ts": {}, "state": "sent", "keys": "K"}})", now);
    const std::string c2 = fmt::format(R"("c2": {{"item_id": "777", "ts": {}, "state": "held"}})", now);
    const std::vector<Case> cases = {
        {"a stage unknown",
         R"({"entries": {)" + c1 + ", " + c2 + fmt::format(R"(, "c3": {{"ts": {}, "state": "Sent"}}}}}})", now),
         {{"c1", PaidState::sent}, {"c2", PaidState::held}, {"c3", PaidState::unreadable}}},
        {"a comma too many",
         R"({"entries": {)" + c1 + ",, " + c2 + "}}",
         {{"c1", PaidState::sent}, {"c2", PaidState::held}}},
        {"a member torn",
         R"({"entries": {"c0": {"ts": , "state": "sent"}, )" + c2 + "}}",
         {{"c0", PaidState::unreadable}, {"c2", PaidState::held}}},
        {"cut short",
         R"({"entries": {)" + c1 + R"(, "c4": {"item_id": "7)",
         {{"c1", PaidState::sent}, {"c4", PaidState::unreadable}}},
        {"no record at all", "[\"c5\"]", {{"c5", PaidState::unreadable}}},
        // An entry read whole, as it was meant, keeps its confirmation and the
        // entries after it: neither a pending confirmation nor another
        // conversation's delivery is lost.
        {"a trailing comma in an entry",
         R"({"entries": {)" + c1.substr(0, c1.size() - 1) + ", }, " + c2 + "}}",
         {{"c1", PaidState::sent}, {"c2", PaidState::held}}},
        {"an entry's closing brace lost",
         R"({"entries": {)" + c1.substr(0, c1.size() - 1) + ", " + c2 +
             fmt::format(R"(, "c6": {{"ts": {}, "state": "sent"}}}}}})", now),
         {{"c1", PaidState::sent}, {"c2", PaidState::held}, {"c6", PaidState::sent}}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(file.parent_path());
        files::ensure_directory(file.parent_path());
        files::write_atomic(file, c.text);
        std::map<std::string, PaidState> read;
        for (const auto& e : make().entries()) read[e.conversation] = e.state;
        EXPECT_EQ(read, c.read) << c.what;
        // Written back at once, readable, and the damaged bytes kept aside.
        EXPECT_NO_THROW(Json::parse(files::read_file(file))) << c.what;
        size_t aside = 0;
        for (const auto& f : std::filesystem::directory_iterator(file.parent_path()))
            aside += f.path().filename().string().find(".corrupt-") != std::string::npos;
        EXPECT_EQ(aside, 1u) << c.what;
        for (const auto& [conversation, state] : c.read) {
            const auto earlier = make().claim_delivery(entry(conversation));
            EXPECT_EQ(earlier.has_value(), state != PaidState::held) << c.what << " " << conversation;
        }
    }
}

TEST_F(Record, TheRetentionIsAskedBeforeTheLockIsTaken) {
    const auto file = DeliveryRecord::file_for(base_.string(), "acc1");
    std::vector<bool> free;
    DeliveryRecord record(
        [&] { return file; },
        [&] {
            // The host's store, asked here, may take long or call back: the lock must be free.
            bool got = true;  // no folder yet: nobody holds it
            if (std::filesystem::exists(file.parent_path()))
                got = static_cast<bool>(files::FileLock::acquire(std::filesystem::path(file).replace_extension(".lock"),
                                                                 std::chrono::milliseconds(0)));
            free.push_back(got);
            return 2 * 3600.0;
        });
    record.put(entry("c1"));
    record.put(entry("c2"));
    (void)record.entries();
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(std::count(free.begin(), free.end(), false), 0);
}
