#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "verify_desk/browser_env.h"
#include "verify_desk/verify_desk.h"

using namespace sh::desk;

namespace {

// The platform's own layer, with the browser replaced by a plain sleeping
// process and every teardown counted.
class CountingEnv final : public BrowserEnv {
public:
    std::string find_edge() override { return "/bin/sleep"; }
    LaunchResult launch(const std::vector<std::string>&) override {
        LaunchResult r = real()->launch({"/bin/sleep", "30"});
        launched.store(true);
        return r;
    }
    std::string launch_untracked(const std::vector<std::string>&) override { return "not in this test"; }
    void end_tree(BrowserProcess& p) override {
        ends.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow teardown widens the race
        real()->end_tree(p);
    }
    int end_profile_leftovers(const std::string&) override { return 0; }
    std::atomic<int> ends{0};
    std::atomic<bool> launched{false};

private:
    static BrowserEnv* real() { return BrowserEnv::Default(); }
};

struct OneAccount final : DeskAccount {
    std::string account_id() override { return "a"; }
    std::string name() override { return "A"; }
    std::string cookie() override { return ""; }
    std::string label() override { return "A"; }
    std::string client_user_id() override { return ""; }
};

struct OneAccountHub final : DeskHub {
    std::shared_ptr<DeskAccount> get_account(const std::string& id) override {
        return id == "a" ? std::make_shared<OneAccount>() : nullptr;
    }
    void update_cookie(const std::string&, const std::string&, const std::string&) override {}
    std::string entry_user_id(const std::string&) override { return ""; }
};

TEST(KillBrowser, TwoConcurrentCallsEndTheBrowserOnce) {
    CountingEnv env;
    const std::string base = ::testing::TempDir() + "/kill_browser_test";
    VerifyDesk desk(std::make_shared<OneAccountHub>(), base, &env);
    ASSERT_EQ(desk.start("a")["ok"], true);
    // the run has launched the "browser" and waits for its page target
    for (int i = 0; i < 1000 && !env.launched.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(env.launched.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the run keeps the handle right after
    std::thread a([&] { desk.kill_browser(); });
    std::thread b([&] { desk.kill_browser(); });
    a.join();
    b.join();
    EXPECT_EQ(env.ends.load(), 1);
    desk.cancel();
    ASSERT_TRUE(desk.wait_idle(30));
    EXPECT_EQ(desk.status()["stage"], "cancelled");
    EXPECT_EQ(env.ends.load(), 1);  // nothing left for the run's own teardown
}

}  // namespace
