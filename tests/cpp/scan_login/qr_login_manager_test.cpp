#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "scan_login/qr_login_manager.h"

using namespace sh;

namespace {

int login_threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "qr-login") ++n;
        }
        closedir(d);
    }
    return n;
}

// A passport nobody answers: the run fails at its first request.
class QrLoginManager : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("STALLHAND_MTOP_BASE", "http://127.0.0.1:1", 1);
        setenv("STALLHAND_PASSPORT_BASE", "http://127.0.0.1:1", 1);
    }
    void TearDown() override {
        // The worker is detached: it says it is done a moment before its
        // thread ends and gives back its TLS library state. Let it end before
        // the process does, or the leak check takes that state for a leak.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (login_threads() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        unsetenv("STALLHAND_MTOP_BASE");
        unsetenv("STALLHAND_PASSPORT_BASE");
    }
};

TEST_F(QrLoginManager, AFailedRunEndsFailedWithoutCallback) {
    std::atomic<int> calls{0};
    scan::QRLoginManager m([&](const std::string&, const std::string&) { ++calls; });
    EXPECT_EQ(m.start(), Json({{"ok", true}}));
    ASSERT_TRUE(m.wait_idle(30));
    const Json s = m.status();
    EXPECT_EQ(s["status"], "failed");
    EXPECT_EQ(s["message"].get<std::string>().rfind("扫码登录失败: ", 0), 0u) << s.dump();
    EXPECT_FALSE(s.contains("created"));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(QrLoginManager, CancelLeavesIdleAndTheNextStartRunsAgain) {
    scan::QRLoginManager m(nullptr);
    m.start();
    m.cancel();
    ASSERT_TRUE(m.wait_idle(30));
    EXPECT_EQ(m.status(), Json({{"status", "idle"}, {"message", "已取消"}, {"qr_image", ""}, {"user_id", ""}}));
    // a new session writes again
    m.start();
    ASSERT_TRUE(m.wait_idle(30));
    EXPECT_EQ(m.status()["status"], "failed");
}

}  // namespace
