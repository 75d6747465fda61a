// The automatic answer to a buyer's message, from the gates to the frame
// that reaches a real loopback IM server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "host/base_dir.h"
#include "live_link/buyer_tracking.h"
#include "live_link/chat_peers.h"
#include "live_link/chat_send.h"
#include "live_link/item_context.h"
#include "live_link/reply_pipeline.h"
#include "market_apis/market_apis.h"
#include "reply_rules/reply_rules.h"
#include "support/memory_config_store.h"
#include "support/reply_host_fakes.h"

using namespace sh;
using namespace sh::live;
using namespace sh::testing;

namespace {

const char* kConfig = R"({
  "features": {"auto_reply": true},
  "reply": {
    "cooldown_seconds": 0, "dedupe_seconds": 60, "default_reply": "在的，亲",
    "rules": [{"keyword": "发货", "reply": "付款后自动发货", "name": "发货"},
              {"keyword": "看图", "kind": "image", "image": "local-only.png", "name": "图"}],
    "item_rules": [
      {"item_id": "111111111", "talk": "这款还在", "keywords": [{"keyword": "包邮", "reply": "{标题}包邮", "name": "邮费"}]},
      {"item_id": "222222222", "ai": {"mode": "on", "prompt": "简短"}}]}})";

// The chat image folder lives in a temporary base directory.
struct ScopedBaseDir {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("h8-pipe-" + std::to_string(::getpid()));
    ScopedBaseDir() { host::set_base_dir_service(std::make_shared<host::FixedBaseDir>(dir.string())); }
    ~ScopedBaseDir() {
        host::set_base_dir_service(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

struct Harness {
    ScopedBaseDir base;
    std::shared_ptr<MemoryConfigStore> store = std::make_shared<MemoryConfigStore>(parse_json(kConfig));
    std::shared_ptr<MemoryRuntimeState> state = std::make_shared<MemoryRuntimeState>();
    std::shared_ptr<ScriptedAiAgent> ai = std::make_shared<ScriptedAiAgent>();
    std::shared_ptr<ListSafetyFilter> safety = std::make_shared<ListSafetyFilter>();
    std::shared_ptr<rules::ReplyRules> reply_rules = std::make_shared<rules::ReplyRules>(store);
    BuyerTracker tracker;
    chatpeers::ImPeer im;
    std::shared_ptr<net::WebSocket> socket = im.ws;
    std::shared_ptr<market::MarketApis> apis = std::make_shared<market::MarketApis>("unb=me");
    std::string seller = "me";  // the login the client holds, and its connection's
    std::mutex seller_mutex;
    ChatSender chat{store, apis, ChatLink{[this] { return OpenSocket{socket, login()}; }, {}}};
    ReplyPipeline pipe{
        ReplyServices{store, state, ai, safety, reply_rules},
        ReplyLink{[this](const std::string& sender) { return user_item_context(tracker, *store, sender); },
                  [this](const Json& id) { return item_plan(*store, id); },
                  [this](const std::string& c, const std::string& to, const std::string& t,
                         const std::string& for_seller) { chat.send_text(c, to, t, for_seller); },
                  [this](const std::string& c, const std::string& to, const std::string& i,
                         const std::string& for_seller) { chat.send_image(c, to, i, for_seller); },
                  [this] { return login(); }, nullptr}};

    std::string login() {
        std::lock_guard lk(seller_mutex);
        return seller;
    }
    void log_in_as(std::string id) {
        std::lock_guard lk(seller_mutex);
        seller = std::move(id);
    }

    Harness() { ai->enabled = false; }
    void asks_about(const std::string& buyer, const std::string& cid, const char* item_id) {
        tracker.remember_chat(buyer, cid, 1.0);
        tracker.track_user_item(buyer, Json{{"itemId", item_id}, {"title", "相机"}}, cid);
    }
    // What has arrived after a short wait, for checks that nothing more comes.
    std::vector<std::string> sent_now() {
        const size_t n = im.frames(0).size();
        return sent_for(im.frames(n + 1, std::chrono::milliseconds(300)));
    }
    static std::vector<std::string> sent_for(const std::vector<std::string>& frames) {
        std::vector<std::string> out;
        for (const auto& f : frames) {
            const Json c = chatpeers::frame_content(f);
            out.push_back(c["contentType"] == 1 ? c["text"]["text"].get<std::string>()
                                                : "[图]" + c["image"]["pics"][0]["url"].get<std::string>());
        }
        return out;
    }
    // The texts of the frames that reached the server (waits for n of them).
    std::vector<std::string> sent(size_t n) { return sent_for(im.frames(n)); }
};

}  // namespace

TEST(ReplyPipeline, AnswersFromThePlanTheRulesAndTheDefaultWithLogAndCounter) {
    Harness h;
    h.asks_about("b1", "c1", "111111111");
    h.pipe.auto_reply("c1", "b1", "包邮吗");      // the item's own keyword
    h.pipe.auto_reply("c1", "b1", "几天发货");    // a global rule
    h.pipe.auto_reply("c1", "b1", "你好");        // the item's fallback text
    h.pipe.auto_reply("c9", "stranger", "你好");  // no item known: the default reply
    EXPECT_EQ(h.sent(4), (std::vector<std::string>{"相机包邮", "付款后自动发货", "这款还在", "在的，亲"}));
    const auto log = h.state->reply_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].type, "商品方案");
    EXPECT_EQ(log[0].rule, "商品关键词[邮费]");
    EXPECT_EQ(log[0].item_id, "111111111");
    EXPECT_EQ(log[0].content, "包邮吗");
    EXPECT_EQ(log[0].reply, "相机包邮");
    EXPECT_EQ(log[0].sender_id, "b1");
    EXPECT_EQ(log[0].cid, "c1");
    EXPECT_EQ(log[1].type, "关键词");
    EXPECT_EQ(log[2].type, "商品话术");
    EXPECT_EQ(log[3].type, "默认");
    EXPECT_EQ(log[3].item_id, "");
    EXPECT_EQ(h.state->replies_sent(), 4);

    // The same text again in the same conversation: the gate holds it back.
    h.pipe.auto_reply("c1", "b1", " 包邮吗 ");
    EXPECT_EQ(h.sent_now().size(), 4u);
    EXPECT_EQ(h.state->replies_sent(), 4);
}

TEST(ReplyPipeline, GatesStopBeforeAnyDecision) {
    Harness h;
    h.safety->blacklist = {"bad"};
    h.pipe.auto_reply("c1", "bad", "你好");
    EXPECT_TRUE(h.reply_rules->check_reply("c1", "你好").ok);  // the gate was not consulted, nothing stamped
    h.pipe.auto_reply("", "b1", "你好");
    h.pipe.auto_reply("c2", "b1", "  \n ");
    h.store->update(Json{{"features", {{"auto_reply", false}}}});
    h.pipe.auto_reply("c3", "b1", "你好");
    EXPECT_TRUE(h.sent_now().empty());
    EXPECT_TRUE(h.state->reply_log().empty());
    EXPECT_EQ(h.safety->asked(), (std::vector<std::string>{"bad"}));

    // The compatibility entry passes none of the gates.
    h.pipe.rule_or_default_reply("c4", "bad", "你好");
    EXPECT_EQ(h.sent(1), (std::vector<std::string>{"在的，亲"}));
}

TEST(ReplyPipeline, FailedSendsAreLoggedButNeitherCountedNorStamped) {
    Harness h;
    h.pipe.auto_reply("c1", "b1", "能看图吗");  // an image rule whose local file cannot be uploaded
    auto log = h.state->reply_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].reply, "[图片]local-only.png");
    EXPECT_EQ(h.state->replies_sent(), 0);
    EXPECT_TRUE(h.reply_rules->check_reply("c1", "能看图吗").ok);

    h.socket = nullptr;  // never connected
    h.pipe.auto_reply("c2", "b1", "几天发货");
    EXPECT_EQ(h.state->reply_log().size(), 2u);
    EXPECT_EQ(h.state->replies_sent(), 0);
    EXPECT_TRUE(h.reply_rules->check_reply("c2", "几天发货").ok);
}

TEST(ReplyPipeline, AiAnswersRunOnTheWorkersAndFallBackOnce) {
    Harness h;
    h.ai->enabled = true;
    h.ai->hold = std::make_shared<Event>();
    h.asks_about("b1", "c1", "222222222");
    h.ai->script(std::string("  可以小刀  "));
    h.pipe.auto_reply("c1", "b1", "能便宜吗");
    EXPECT_TRUE(h.sent_now().empty());  // the connection thread did not wait for the AI
    h.ai->hold->set();
    EXPECT_EQ(h.sent(1), (std::vector<std::string>{"  可以小刀  "}));  // unchanged, not trimmed
    h.pipe.wait_ai_idle();
    auto log = h.state->reply_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, "ai");
    EXPECT_EQ(log[0].rule, "AI智能客服");
    EXPECT_EQ(log[0].item_id, "222222222");
    EXPECT_EQ(h.ai->calls()[0].ai_ctx["system_extra"], "简短");

    // Blank, nothing, or an error: one decision without AI, the AI asked once each.
    h.ai->script(std::string("   "));
    h.ai->script(std::nullopt);
    h.ai->script(ScriptedAiAgent::Raise{"TimeoutError", "slow"});
    h.pipe.auto_reply("c1", "b1", "一");
    h.pipe.wait_ai_idle();
    h.pipe.auto_reply("c1", "b1", "二");
    h.pipe.wait_ai_idle();
    h.pipe.auto_reply("c1", "b1", "三");
    h.pipe.wait_ai_idle();
    EXPECT_EQ(h.ai->calls().size(), 4u);
    EXPECT_EQ(h.sent(4), (std::vector<std::string>{"  可以小刀  ", "在的，亲", "在的，亲", "在的，亲"}));
    log = h.state->reply_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].type, "默认");
    EXPECT_EQ(h.state->replies_sent(), 4);
}

TEST(ReplyPipeline, AnswersMadeForOneSellersLoginAreDroppedOnceItIsAnothers) {
    Harness h;
    h.ai->enabled = true;
    h.ai->hold = std::make_shared<Event>();
    h.asks_about("b1", "c1", "222222222");
    h.ai->script(std::string("可以小刀"));
    h.pipe.auto_reply("c1", "b1", "能便宜吗");  // made for "me"
    ASSERT_TRUE(h.ai->asked.wait_for(10));
    h.log_in_as("2200456");
    h.ai->hold->set();
    h.pipe.wait_ai_idle();
    // A message of the old login's connection, handled after the switch.
    h.pipe.auto_reply("c2", "b2", "几天发货", std::string("me"));
    // The new login's own message goes out.
    h.pipe.auto_reply("c3", "b9", "几天发货");
    EXPECT_EQ(h.sent(1), (std::vector<std::string>{"付款后自动发货"}));
    EXPECT_EQ(h.sent_now().size(), 1u);
    EXPECT_EQ(h.state->reply_log().size(), 1u);
    EXPECT_EQ(h.state->replies_sent(), 1);
    // Nothing was sent for them: the gate lets the same texts through again.
    EXPECT_TRUE(h.reply_rules->check_reply("c1", "能便宜吗").ok);
    EXPECT_TRUE(h.reply_rules->check_reply("c2", "几天发货").ok);
}

TEST(ReplyPipeline, ConcurrentAiRepliesAreAllCountedAndPoolFollowsStopAndStart) {
    Harness h;
    h.ai->enabled = true;
    h.asks_about("b1", "c1", "222222222");
    for (int i = 0; i < 12; ++i) h.pipe.auto_reply("c" + std::to_string(i), "b1", "问题" + std::to_string(i));
    h.pipe.wait_ai_idle();
    EXPECT_EQ(h.state->replies_sent(), 12);
    EXPECT_LE(h.pipe.ai_pool()->threads(), kAiWorkers);

    h.pipe.shutdown_ai_pool();
    EXPECT_THROW(h.pipe.auto_reply("c50", "b1", "还在吗"), PoolShutDown);
    h.pipe.auto_reply("c51", "b9", "几天发货");  // decisions without AI still go out on the caller
    h.pipe.resume_ai_pool();
    h.pipe.auto_reply("c52", "b1", "还在吗");
    h.pipe.wait_ai_idle();
    EXPECT_EQ(h.state->replies_sent(), 14);
}
