// The exit gate: a take in flight holds the closing hook up to its bound, and
// a take after the close is refused. close() is for good, so each test closes
// in a process of its own (ctest runs every test alone).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "py/exit_gate.h"

using namespace std::chrono_literals;
namespace gate = sh::py::exit_gate;

TEST(ExitGate, CloseWaitsForTheTakeInFlightThenRefusesNewOnes) {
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

TEST(ExitGate, CloseGivesUpOnABusyTakeAtItsBound) {
    ASSERT_TRUE(gate::enter());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(gate::close(0.1), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    gate::leave();
}
