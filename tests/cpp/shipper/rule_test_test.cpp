/*
 * Runs ship::test_rule, the trial of a shipping rule for one item id, and checks the record it
 * returns. The fixture keeps a config store in memory: rules() replaces it with one holding a
 * "ship" section, and run() passes it to test_rule with the id. Key stock lives in files under the
 * folder of the StockDir base, so a test calls stock() after rules() when a rule needs keys. The
 * cases cover rule choice, previews, missing stock, and which failures are thrown and which are
 * reported in the record.
 */
#include <gtest/gtest.h>

#include "shipper/materialize.h"
#include "shipper/rule_test.h"
#include "shipper/stock_fixture.h"
#include "support/loopback_http.h"
#include "support/memory_config_store.h"

using namespace sh;

namespace {

class RuleTest : public shiptest::StockDir {
protected:
    // Builds a new store each time, so nothing from an earlier rules() call carries over. The rule
    // list is set last and replaces a "rules" key in extra.
    void rules(const std::string& json, Json extra = Json::object()) {
        Json ship = extra;
        ship["rules"] = Json::parse(json);
        store_ = std::make_unique<sh::testing::MemoryConfigStore>(Json{{"ship", ship}});
    }
    Json run(const std::string& id) { return ship::test_rule(*store_, id); }
    // Starts as an empty store, so a test that never calls rules() runs without a "ship" section.
    std::unique_ptr<sh::testing::MemoryConfigStore> store_ = std::make_unique<sh::testing::MemoryConfigStore>();
};

}  // namespace

TEST_F(RuleTest, NoRuleGivesTheFullRecord) {
    const Json r = run("4242");
    // Comparing the dumps checks the whole record at once: an added or missing key fails, and so
    // does 0 in place of 0.0, which a Json comparison would let pass.
    EXPECT_EQ(r.dump(),
              Json::parse(R"({"matched": false, "rule": "商品[4242]", "content": "⚠️ 规则未填写发货内容",
        "price": 0.0, "cost": 0.0, "content_type": "text", "image": "", "deliver_type": "text", "deliver_label": "固定文字",
        "need_stock": false, "stock": {"item_id": "4242", "left": 0, "used": 0, "total": 0, "sample": [],
        "has_file": false, "empty": true}, "error": "规则未填写发货内容"})")
                  .dump());
}

TEST_F(RuleTest, EmptyIdAndDefaultContent) {
    EXPECT_EQ(run("")["rule"], "未知商品");
    EXPECT_TRUE(run("")["stock"].is_null());
    // The default content is trimmed at both ends, and its buyer placeholder stays as written in
    // the preview.
    rules("[]", Json{{"use_default_when_no_match", true}, {"default_content", " 默认 {买家} "}});
    const Json r = run("");
    EXPECT_TRUE(r["matched"].get<bool>());
    EXPECT_EQ(r["rule"], "默认发货内容");
    EXPECT_EQ(r["content"], "默认 {买家}");
}

TEST_F(RuleTest, CardRuleLooksWithoutTaking) {
    // The first rule is skipped because it is disabled, the second matches once the blanks around
    // its id are trimmed, and the third is not reached. The second asks for 3 units while the
    // stock holds one key, and still counts as matched.
    rules(R"([{"item_id": "77", "enabled": false, "deliver_type": "text", "content": "off"},
              {"item_id": " 77 ", "deliver_type": "card", "units": 3, "price": 12, "cost": "3.5"},
              {"item_id": "77", "deliver_type": "text", "content": "second"}])");
    stock("77", "only-key-00001");
    const std::string before = bytes("77");
    for (int i = 0; i < 3; ++i) {
        const Json r = run("77");
        EXPECT_TRUE(r["matched"].get<bool>());
        EXPECT_EQ(r["rule"], "商品规则[77]");
        // The key has 14 characters: the first and last four are shown and the six between them
        // become stars.
        EXPECT_EQ(r["content"], "您的卡密：only******0001");
        EXPECT_EQ(r["price"], 12.0);
        EXPECT_EQ(r["cost"], 3.5);
        EXPECT_EQ(r["deliver_label"], "卡密库存");
        EXPECT_TRUE(r["need_stock"].get<bool>());
        EXPECT_EQ(r["stock"]["left"], 1);
        EXPECT_FALSE(r["stock"].contains("used_list"));
    }
    // Three runs leave the stock file byte for byte as it was, so no key was drawn or marked as
    // used.
    EXPECT_EQ(bytes("77"), before);
    // Blanks around the given id match no rule, while the stock of its digits is reported.
    const Json padded = run(" 77 ");
    EXPECT_EQ(padded["rule"], "商品[ 77 ]");
    EXPECT_EQ(padded["stock"]["left"], 1);
}

TEST_F(RuleTest, TableOfTypes) {
    // Item 1 has no stock, so the key line of its combo fails. The unknown type of item 4 is
    // handled as text, yet its {key} placeholder still makes it need stock. Item 5 has a key but
    // no placeholder: it needs stock because of its type, and its content is shown unchanged.
    rules(R"([{"item_id": "1", "deliver_type": "combo", "content": "卡密:\n文字:hi"},
              {"item_id": "2", "content_type": "image", "image": " p.png "},
              {"item_id": "3", "content": "给 {买家}"},
              {"item_id": "4", "deliver_type": "wild", "content": "{key}"},
              {"item_id": "5", "deliver_type": "card", "content": "无占位"}])");
    stock("5", "card-five-0001");
    const struct {
        const char* id;
        bool matched;
        const char* content;
        bool need_stock;
    } cases[] = {
        {"1", false, "⚠️ 卡密库存不足（剩 0 条，本次需 1 条）", true},  // the real draw would fail
        {"2", true, "[图片] p.png", false},
        {"3", true, "给 {买家}", false},
        {"4", false, "⚠️ 该规则用到 {卡密}，但卡密库存为 0，请先录入卡密", true},
        {"5", true, "无占位", true},
    };
    for (const auto& c : cases) {
        const Json r = run(c.id);
        EXPECT_EQ(r["matched"], c.matched) << c.id;
        EXPECT_EQ(r["content"], c.content) << c.id;
        EXPECT_EQ(r["need_stock"], c.need_stock) << c.id;
    }
    const Json image = run("2");
    EXPECT_EQ(image["content_type"], "image");
    EXPECT_EQ(image["image"], "p.png");
    EXPECT_EQ(run("4")["deliver_label"], "固定文字");
}

// The seller's service may hand out and charge for goods at every request:
// a test checks the address and buys nothing.
TEST_F(RuleTest, ApiRuleTestCallsNoService) {
    httptest::Server server;
    // The scripted answer would make a request succeed, so the empty request list at the end shows
    // that none was sent.
    server.script(httptest::reply(200, R"({"key": "API-KEY"})", "application/json"));
    rules(Json::array({Json{{"item_id", "9"}, {"deliver_type", "api"}, {"content", "HTTP" + server.url().substr(4)}},
                       Json{{"item_id", "8"}, {"deliver_type", "api"}, {"content", "ftp://x"}}})
              .dump());
    const Json r = run("9");
    EXPECT_TRUE(r["matched"].get<bool>());
    EXPECT_EQ(r["content"], ship::kApiDryPreview);
    EXPECT_EQ(r["deliver_label"], "接口取货");
    EXPECT_EQ(run("8")["error"], "接口发货需填写 http(s) 地址");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RuleTest, FailuresOfThePlanReachTheHostStockFailuresDoNot) {
    rules(R"([{"item_id": "6", "units": "lots"}])");
    EXPECT_THROW(run("6"), std::invalid_argument);
    // The bad units are still in place, so getting HostError here shows that the store is read
    // before the rule is converted.
    store_->fail_calls = true;
    EXPECT_THROW(run("6"), host::HostError);
    store_->fail_calls = false;

    // A plain file named "data" in the base folder makes the stock unreadable. The inner block
    // closes the stream, so the file is on disk before the run.
    rules(R"([{"item_id": "6", "deliver_type": "card"}])");
    { std::ofstream(base_ / "data") << "not a folder"; }
    const Json r = run("6");
    EXPECT_FALSE(r["matched"].get<bool>());
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("卡密库存读写失败："));
    EXPECT_TRUE(r["stock"].is_null());
}
