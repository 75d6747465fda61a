// The per-connection chores: sync, the registration's grace, heartbeat with
// watchdog, token watch.
#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/clock.h"
#include "live_link/connection_keepalive.h"

using namespace sh;
using namespace sh::live;
using namespace std::chrono_literals;

namespace {

// A connection as the chores see it, with counters of what they did.
struct FakeConnection {
    std::atomic<int> syncs{0}, heartbeats{0}, heartbeat_attempts{0}, silent_closes{0}, refreshes{0};
    std::atomic<bool> sync_fails{false}, heartbeat_fails{false}, stopped{false}, restarting{false};
    std::atomic<double> activity{clock::wall()}, token_at{clock::wall()};

    KeepaliveActions actions() {
        KeepaliveActions a;
        a.send_sync = [this] {
            ++syncs;
            if (sync_fails) throw std::runtime_error("Connection is already closed.");
        };
        a.send_heartbeat = [this] {
            ++heartbeat_attempts;
            if (heartbeat_fails) throw std::runtime_error("Connection is already closed.");
            ++heartbeats;
            activity = clock::wall();  // the server answers every heartbeat
        };
        a.close_silent = [this] { ++silent_closes; };
        a.refresh_token = [this] { ++refreshes; };
        a.last_activity = [this] { return activity.load(); };
        a.token_fetched_at = [this] { return token_at.load(); };
        a.stopped = [this] { return stopped.load(); };
        a.restart_requested = [this] { return restarting.load(); };
        return a;
    }
};

KeepaliveTimings fast() {
    KeepaliveTimings t;
    t.sync_delay = 0.01;
    t.heartbeat_interval = 0.02;
    t.token_check_interval = 0.03;
    t.token_refresh_minutes = 1;  // 60 s: never due within a test unless the token is made old
    return t;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The process's threads named as the keep-alive names its own; other
// threads (a sanitizer's, the test runner's) come and go as they please.
int keepalive_threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == kKeepaliveThreadName) ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace

TEST(ConnectionKeepalive, SyncOnceThenHeartbeatsUntilTheConnectionEnds) {
    FakeConnection c;
    ConnectionKeepalive k(fast(), c.actions());
    k.start();
    ASSERT_TRUE(eventually([&] { return c.heartbeats >= 5; }));
    EXPECT_EQ(c.syncs.load(), 1);
    k.end();
    const int after = c.heartbeats;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(c.heartbeats.load(), after);
    EXPECT_EQ(c.silent_closes.load(), 0);
    EXPECT_EQ(c.refreshes.load(), 0);
}

TEST(ConnectionKeepalive, WatchdogClosesASilentConnectionOnce) {
    FakeConnection c;
    c.activity = clock::wall() - 0.081;  // more than four intervals of silence
    ConnectionKeepalive k(fast(), c.actions());
    k.start();
    ASSERT_TRUE(eventually([&] { return c.silent_closes == 1; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(c.silent_closes.load(), 1);
    EXPECT_EQ(c.heartbeats.load(), 0);
}

TEST(ConnectionKeepalive, TokenWatchForcesOneRefreshOfAnOldToken) {
    {
        FakeConnection c;
        c.token_at = clock::wall() - 61;
        ConnectionKeepalive k(fast(), c.actions());
        k.start();
        ASSERT_TRUE(eventually([&] { return c.refreshes == 1; }));
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(c.refreshes.load(), 1);
        EXPECT_GE(c.heartbeats.load(), 1);  // the heartbeat goes on until the connection ends
    }
    {  // a forced restart already under way, or a stop: no second one
        FakeConnection c;
        c.token_at = clock::wall() - 61;
        c.restarting = true;
        ConnectionKeepalive k(fast(), c.actions());
        k.start();
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(c.refreshes.load(), 0);
    }
}

TEST(ConnectionKeepalive, TheRegistrationGraceEndsOnceBeforeThatMomentsHeartbeat) {
    FakeConnection c;
    std::atomic<int> graces{0}, beats_before{-1};
    KeepaliveTimings t = fast();
    t.registration_grace = t.heartbeat_interval;
    KeepaliveActions a = c.actions();
    a.registration_grace = [&] {
        beats_before = c.heartbeat_attempts.load();
        ++graces;
    };
    {
        ConnectionKeepalive k(t, a);
        k.start();
        ASSERT_TRUE(eventually([&] { return c.heartbeats >= 3; }));
        EXPECT_EQ(graces.load(), 1);
        EXPECT_EQ(beats_before.load(), 0);
    }
    // a connection that ends within the grace has none
    t.registration_grace = 60;
    ConnectionKeepalive k(t, a);
    k.start();
    std::this_thread::sleep_for(30ms);
    k.end();
    EXPECT_EQ(graces.load(), 1);
}

TEST(ConnectionKeepalive, FailedSendsEndOnlyTheirOwnChore) {
    FakeConnection c;
    c.sync_fails = true;
    ConnectionKeepalive k(fast(), c.actions());
    k.start();
    ASSERT_TRUE(eventually([&] { return c.heartbeats >= 2; }));  // a failed sync is not retried
    EXPECT_EQ(c.syncs.load(), 1);
    const int attempts = c.heartbeat_attempts;
    c.heartbeat_fails = true;
    ASSERT_TRUE(eventually([&] { return c.heartbeat_attempts > attempts; }));
    const int beats = c.heartbeats;
    c.heartbeat_fails = false;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(c.heartbeats.load(), beats);  // the failed heartbeat ended the heartbeat
    c.token_at = clock::wall() - 61;
    EXPECT_TRUE(eventually([&] { return c.refreshes == 1; }));  // the token watch still runs
}

TEST(ConnectionKeepalive, ConnectionsLeaveNoThreadsBehind) {
    for (int i = 0; i < 20; ++i) {
        FakeConnection c;
        ConnectionKeepalive k(fast(), c.actions());
        k.start();
        ASSERT_TRUE(eventually([] { return keepalive_threads() == 1; }));  // the count sees the thread it counts
    }                                                                      // each one ends with its connection
    // A joined thread can linger in /proc for a moment while the kernel
    // reaps it; a leaked one would stay for good.
    EXPECT_TRUE(eventually([] { return keepalive_threads() == 0; }));
}
