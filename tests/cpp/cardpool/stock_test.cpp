/*
 * Runs the card stock against real files, with threads and file locks that really compete. Each
 * test gets its own base directory, installed as the service through which the stock finds its
 * files. Keys go in through add, are previewed by peek and leave through pop, which moves them
 * from "keys" to "used". The locking tests cover two layers: a re-entrant lock owned by a thread,
 * and a lock on a file that keeps other holders out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_lock.h"
#include "cardpool/cardpool.h"
#include "host/base_dir.h"

namespace fs = std::filesystem;
using namespace sh;

namespace {

// A real base directory of its own for every test.
class CardStock : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test runs going on at the same time out
        // of each other's files; a leftover directory is deleted first.
        base_ = fs::temp_directory_path() / ("cardpool_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
        host::set_base_dir_service(std::make_shared<host::FixedBaseDir>(base_.string()));
    }
    void TearDown() override {
        host::set_base_dir_service(nullptr);
        fs::remove_all(base_);
    }
    fs::path card(const std::string& id) const { return base_ / "data" / "cards" / (id + ".json"); }
    fs::path base_;
};

}  // namespace

TEST_F(CardStock, EightThreadsTakeEveryKeyExactlyOnce) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "key-" + std::to_string(i) + "\n";
    ASSERT_EQ(cardpool::add("555555", text)["added"], 200);

    // Each thread appends only to its own vector, and the vectors are read after the joins, so
    // they need no lock.
    std::vector<std::vector<std::string>> taken(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                // Threads with an even number ask for one key at a time, those with an odd number
                // for two, so single and double draws mix.
                const Json r = cardpool::pop("555555", 1 + t % 2, "buyer-" + std::to_string(t));
                if (!r["ok"].get<bool>()) {
                    if (r["left"] == 0) return;
                    continue;  // one key left and two asked: the next try takes one
                }
                for (const auto& k : r["keys"]) taken[t].push_back(k.get<std::string>());
                // This thread's request for two cannot be met by one key, so it asks for that key
                // alone. Another thread may be quicker, hence the check of ok.
                if (t % 2 == 1 && r["left"] == 1) {
                    const Json last = cardpool::pop("555555");
                    if (last["ok"].get<bool>()) taken[t].push_back(last["keys"][0].get<std::string>());
                }
            }
        });
    }
    for (auto& th : threads) th.join();

    // A multiset keeps duplicates: its size shows that 200 keys were handed out, and the set below
    // that no two are the same.
    std::multiset<std::string> all;
    for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 200u);
    std::lock_guard lk(cardpool::stock_lock());
    const Json d = cardpool::load("555555");
    EXPECT_TRUE(d["keys"].empty());
    EXPECT_EQ(d["used"].size(), 200u);
}

TEST_F(CardStock, ShipperDrawAndDryRunPreview) {
    cardpool::add("555555", "alpha-key-0001,beta-key-0002");
    // The first and last four characters stay and the rest is starred one for one: 14 characters
    // give six stars, 13 give five. Asking for five when two exist returns two, and the pop below
    // still gets both.
    EXPECT_EQ(cardpool::peek("555555", 5), (std::vector<std::string>{"alph******0001", "beta*****0002"}));
    const Json r = cardpool::pop("555555", 2, "buyer", "order-1");
    EXPECT_EQ(r, Json::parse(R"({"ok": true, "keys": ["alpha-key-0001", "beta-key-0002"], "left": 0})"));
    EXPECT_FALSE(cardpool::pop("555555")["ok"].get<bool>());
    EXPECT_TRUE(fs::is_regular_file(card("555555")));
}

TEST_F(CardStock, UnreadableFileIsSetAsideOnceBeforeTheFirstSave) {
    fs::create_directories(card("1").parent_path());
    std::ofstream(card("1")) << "{\"keys\": [\"k\"], \"used\": [";
    {
        std::lock_guard lk(cardpool::stock_lock());
        Json d = cardpool::load("1");
        // Damage is reported by this flag in the loaded data, not by an exception.
        EXPECT_TRUE(d["corrupt"].get<bool>());
        d["keys"].push_back("fresh");
        cardpool::save("1", d);
        cardpool::save("1", d);  // readable now: not set aside again
    }
    int aside = 0;
    for (const auto& e : fs::directory_iterator(card("1").parent_path()))
        if (e.path().filename().string().starts_with("1.json.corrupt-")) {
            ++aside;
            // The copy keeps the damaged bytes exactly, so keys in them can still be recovered by
            // hand.
            EXPECT_EQ(files::read_file(e.path()), "{\"keys\": [\"k\"], \"used\": [");
        }
    EXPECT_EQ(aside, 1);
    // The flag is still reported after the file has become readable again.
    EXPECT_EQ(cardpool::stats("1")["corrupt"], true);
}

TEST_F(CardStock, LockBelongsToItsThread) {
    auto& lock = cardpool::stock_lock();
    lock.lock();
    // Locks are counted per thread: two calls here need the two unlocks below, and a third unlock
    // throws.
    lock.lock();
    EXPECT_NO_THROW(cardpool::stats("1"));  // re-entry
    // Starts true, so a false afterwards means the attempt was made and failed.
    bool other = true;
    std::thread([&] {
        other = lock.try_lock_for(0.01);
        EXPECT_THROW(lock.unlock(), cardpool::LockNotOwned);
    }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    lock.unlock();
    EXPECT_THROW(lock.unlock(), cardpool::LockNotOwned);
}

TEST_F(CardStock, HoldOfAnotherProcessIsWaitedForBoundedThenRefusedClearly) {
    ASSERT_EQ(cardpool::add("666666", "k1")["added"], 1);
    const std::string lock_file = cardpool::stock_lock_file();
    // A lock of its own open file excludes us just as another process's would.
    files::FileLock other = files::FileLock::acquire(lock_file, std::chrono::milliseconds(1000));
    ASSERT_TRUE(other);
    try {
        const cardpool::StockHold hold(lock_file, std::chrono::milliseconds(50));
        FAIL() << "held while another holder had the file";
    } catch (const cardpool::StockBusy& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("卡密库存被另一个进程占用"));
    }
    // The refusal left nothing held: another thread gets the process's lock.
    bool free_for_others = false;
    // The probe needs a thread of its own: the lock is re-entrant, so here it would succeed even
    // if the refused hold had left it taken.
    std::thread([&] {
        free_for_others = cardpool::stock_lock().try_lock();
        if (free_for_others) cardpool::stock_lock().unlock();
    }).join();
    EXPECT_TRUE(free_for_others);
    // Must come before the nested holds, which would otherwise time out on the same file.
    other.release();
    // Nested holds on one thread count instead of locking twice.
    {
        const cardpool::StockHold outer(lock_file, std::chrono::milliseconds(50));
        const cardpool::StockHold inner(lock_file, std::chrono::milliseconds(50));
        EXPECT_EQ(cardpool::stats("666666")["left"], 1);
        // Refused although this very process holds the lock, which shows that the holds really
        // lock the file.
        EXPECT_FALSE(files::FileLock::acquire(lock_file, std::chrono::milliseconds(10)));
    }
    // Both holds have ended with their scope, so the file can be locked again.
    EXPECT_TRUE(files::FileLock::acquire(lock_file, std::chrono::milliseconds(10)));
}
