// The exit gate: a take in flight holds the closing hook up to its bound, a
// take after the close is refused, and a thread's last step runs after its
// body. close() is for good, so each test closes in a process of its own
// (ctest runs every test alone).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/background.h"
#include "base/clock.h"
#include "base/host_gate.h"

using namespace std::chrono_literals;
namespace gate = sh::host_gate;

TEST(HostGate, CloseWaitsForTheTakeInFlightThenRefusesNewOnes) {
    ASSERT_TRUE(gate::enter());
    std::atomic<bool> closed{false};
    std::thread hook([&] {
        EXPECT_EQ(gate::close(10.0), 0);
        closed = true;
    });
    while (!gate::is_closed()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed.load());  // still waiting for the take in flight
    EXPECT_FALSE(gate::enter());  // but no new take gets through
    gate::leave();
    hook.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(gate::enter());
}

TEST(HostGate, CloseGivesUpOnABusyTakeAtItsBound) {
    ASSERT_TRUE(gate::enter());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(gate::close(0.1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    gate::leave();
}

std::atomic<int> g_order{0};
std::atomic<int> g_step_seen{-1};
void note_last_step() { g_step_seen = g_order.fetch_add(1); }

TEST(HostGate, AThreadsLastStepRunsAfterItsBodyEvenWhenTheBodyThrew) {
    gate::set_last_step(&note_last_step);
    std::atomic<int> body_seen{-1};
    sh::bg::start_thread("gate-test", [&] {
        body_seen = g_order.fetch_add(1);
        throw std::runtime_error("boom");
    }).join();
    EXPECT_EQ(body_seen.load(), 0);
    EXPECT_EQ(g_step_seen.load(), 1);
    gate::set_last_step(nullptr);
}
