// Background threads: the one catch ladder and the exit registry.
//
// stop_all raises the process-wide exit flag for good, so every test that
// calls it is marked and nothing here depends on the flag being down.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/background.h"

using namespace std::chrono_literals;
namespace bg = sh::bg;

namespace {

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Owns one thread that runs until asked to stop, unless it is stubborn: then
// it ends only when the test lets it go.
class Worker : public bg::Stoppable {
public:
    explicit Worker(bool stubborn = false) : stubborn_(stubborn) {
        thread_ = std::thread([this] {
            while (!(stop_.load() && !stubborn_) && !released_.load()) std::this_thread::sleep_for(1ms);
            ended_ = true;
        });
    }
    ~Worker() override { release_and_join(); }
    void request_stop() override {
        ++stop_requests_;
        stop_ = true;
    }
    bool wait_stopped(double seconds) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ended_.load()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void release_and_join() {
        released_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<int> stop_requests_{0};
    std::atomic<bool> ended_{false};

private:
    const bool stubborn_;
    std::atomic<bool> stop_{false}, released_{false};
    std::thread thread_;
};

}  // namespace

TEST(StartThread, NamesTheThreadAndLogsWhatEndsItsBody) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string unknown;
        std::string expected;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("boom"); }, "", "任务失败: boom"},
        {"anything else, default line", [] { throw 42; }, "", "任务失败: unknown error"},
        {"anything else, own line", [] { throw 42; }, "任务失败了", "任务失败了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string seen_name;
        bool after_failure = false;
        testing::internal::CaptureStderr();
        std::thread t = bg::start_thread(
            "a-rather-long-thread-name",
            [&] {
                seen_name = thread_name();
                c.fail();
                after_failure = true;
            },
            "任务失败: ", c.unknown);
        t.join();  // the thread ended: nothing reached std::terminate
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen_name, "a-rather-long-t");  // cut to the system's 15 bytes
        EXPECT_FALSE(after_failure);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

TEST(StartThread, LetsTheForcedUnwindOfAnEndingThreadThrough) {
    // pthread_exit unwinds the stack with an exception that must not be
    // swallowed: a catch-all that kept it would abort the process.
    std::atomic<bool> unwound{false}, returned{false};
    testing::internal::CaptureStderr();
    std::thread t = bg::start_thread(
        "ending",
        [&] {
            struct Witness {
                std::atomic<bool>& flag;
                ~Witness() { flag = true; }
            } witness{unwound};
            bg::run_guarded("inner job failed: ", [] { pthread_exit(nullptr); });
            returned = true;
        },
        "thread failed: ");
    t.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(returned);
    EXPECT_EQ(err.find("failed"), std::string::npos) << err;
}

namespace {
std::atomic<int> g_order{0};
std::atomic<int> g_step_seen{-1};
void note_last_step() { g_step_seen = g_order.fetch_add(1); }
}  // namespace

TEST(StartThread, RunsTheLastStepAfterTheBodyEvenWhenTheBodyThrew) {
    bg::set_last_step(&note_last_step);
    std::atomic<int> body_seen{-1};
    bg::start_thread("last-step-test", [&] {
        body_seen = g_order.fetch_add(1);
        throw std::runtime_error("boom");
    }).join();
    EXPECT_EQ(body_seen.load(), 0);
    EXPECT_EQ(g_step_seen.load(), 1);
    bg::set_last_step(nullptr);
}

TEST(RunGuarded, TellsWhetherTheJobThrew) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(bg::run_guarded("job: ", [] {}));
    EXPECT_FALSE(bg::run_guarded("job: ", [] { throw std::logic_error("bad state"); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("job: bad state"), std::string::npos);
}

// A failure the installed rule lets through (the binding toolkit's: the
// host's interrupt on a thread the host made).
struct Interrupt : std::runtime_error {
    Interrupt() : std::runtime_error("interrupt") {}
};

TEST(RunGuarded, EveryRungLetsWhatThePassingRuleSaysThrough) {
    bg::set_passing_rule([](const std::exception& e) { return dynamic_cast<const Interrupt*>(&e) != nullptr; });
    const std::function<void()> interrupt = [] { throw Interrupt(); };
    const std::function<void()> failure = [] { throw std::logic_error("ordinary"); };
    testing::internal::CaptureStderr();
    EXPECT_THROW(bg::run_guarded("job: ", interrupt), Interrupt);
    EXPECT_THROW(bg::run_quietly(interrupt), Interrupt);
    EXPECT_THROW(bg::failure_of(interrupt), Interrupt);
    EXPECT_THROW(
        [&] {
            try {
                interrupt();
            } catch (const std::exception& e) {
                bg::rethrow_if_passing(e);
            }
        }(),
        Interrupt);
    EXPECT_FALSE(bg::run_guarded("job: ", failure));
    EXPECT_FALSE(bg::run_quietly(failure));
    EXPECT_NE(bg::failure_of(failure), nullptr);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("job: interrupt"), std::string::npos);
    EXPECT_NE(logged.find("job: ordinary"), std::string::npos);
    bg::set_passing_rule(nullptr);
    EXPECT_FALSE(bg::run_quietly(interrupt));  // without a rule nothing passes
}

TEST(ExitRegistry, StopAllStopsRegisteredWorkAndSkipsOwnersAlreadyGone) {
    auto kept = std::make_shared<Worker>();
    auto gone = std::make_shared<Worker>();
    auto unregistered = std::make_shared<Worker>();
    bg::Registration r1 = bg::register_stoppable(kept);
    bg::Registration r2 = bg::register_stoppable(gone);
    std::optional<bg::Registration> r3 = bg::register_stoppable(unregistered);
    gone.reset();  // destroyed while still registered: skipped
    r3.reset();    // unregistered while alive: left alone
    EXPECT_EQ(bg::stop_all(10.0), 0);
    EXPECT_TRUE(bg::exit_requested());
    EXPECT_TRUE(bg::exit_event().is_set());
    EXPECT_EQ(kept->stop_requests_.load(), 1);
    EXPECT_TRUE(kept->ended_);
    EXPECT_EQ(unregistered->stop_requests_.load(), 0);
    EXPECT_FALSE(unregistered->ended_);
}

TEST(ExitRegistry, StopAllWaitsNoLongerThanItsDeadlineAndKeepsTheBusyOwner) {
    auto stubborn = std::make_shared<Worker>(/*stubborn=*/true);
    auto quick = std::make_shared<Worker>();
    bg::Registration r1 = bg::register_stoppable(stubborn);
    bg::Registration r2 = bg::register_stoppable(quick);
    std::weak_ptr<Worker> watch = stubborn;
    Worker* raw = stubborn.get();
    // Its owner lets go while the exit waits: the wait holds the last reference.
    std::thread dropper([&] {
        while (raw->stop_requests_.load() == 0) std::this_thread::sleep_for(1ms);
        stubborn.reset();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bg::stop_all(0.2), 1);  // the stubborn one did not end
    dropper.join();
    // Bounded by the deadline, not by the stubborn worker (which never ends
    // on its own); the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_TRUE(quick->ended_);
    // Not destroyed: its destructor would have waited for its thread.
    EXPECT_FALSE(watch.expired());
    raw->release_and_join();  // the registry keeps the object; its thread is the test's to end
    EXPECT_TRUE(raw->ended_);
}
