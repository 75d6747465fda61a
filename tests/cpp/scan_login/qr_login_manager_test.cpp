#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "scan_login/qr_login_manager.h"

using namespace sh;

namespace {

// A passport nobody answers: the run fails at its first request.
class QrLoginManager : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("STALLHAND_MTOP_BASE", "http://127.0.0.1:1", 1);
        setenv("STALLHAND_PASSPORT_BASE", "http://127.0.0.1:1", 1);
    }
    void TearDown() override {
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
