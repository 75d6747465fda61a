/*
 * Checks how a ship plan becomes the segments a buyer receives, for every delivery type used here,
 * with card keys kept in stock files in a test folder. A test puts keys in with stock, calls
 * materialize, and then reads the file back through record or bytes to see what was drawn. Real
 * runs take keys and record the sale; dry runs only look, mask the keys and leave the file alone.
 * Failures of a plan or of the stock come back as a result with "ok" false, while a malformed plan
 * throws.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "cardpool/buyer_draw.h"
#include "shipper/materialize.h"
#include "shipper/ship_plan.h"
#include "shipper/stock_fixture.h"

using namespace sh;
using ship::materialize;
namespace fs = std::filesystem;

namespace {

// Left empty on purpose: it gives the suite its name, and the stock helpers and base_ come from
// StockDir.
class Materialize : public shiptest::StockDir {};

// The default item "555" is the one the tests stock, so a plan and its keys meet without naming
// the item again.
Json plan(const char* type, const std::string& content, std::int64_t units = 1, const char* item = "555") {
    Json p = Json::object();
    p["rule"] = std::string("商品规则[") + item + "]";
    p["item_id"] = item;
    p["units"] = units;
    p["price"] = 0.0;
    p["cost"] = 0.0;
    p["deliver_type"] = type;
    p["content"] = content;
    p["item_name"] = "Game";
    p["error"] = "";
    return p;
}

// Flattens the segments to "type:content" strings in their order, so one comparison covers kind,
// text and sequence.
Json texts(const Json& result) {
    Json out = Json::array();
    for (const Json& s : result["segments"])
        out.push_back(s["type"].get<std::string>() + ":" + s["content"].get<std::string>());
    return out;
}

}  // namespace

// Blank content selects the default card template. Two units take the first two keys in file
// order, one segment each, so 3 - 2 = 1 is left, and the preview joins the segment texts.
TEST_F(Materialize, CardUnitsTwoDefaultTemplate) {
    stock("555", "alpha-key-0001\nbeta-key-0002\ngamma-key-0003");
    const Json r = materialize(plan("card", "", 2), "buyer-1", "order-9");
    EXPECT_EQ(r.dump(), Json::parse(R"({"ok": true,
        "segments": [{"type": "text", "content": "您的卡密：alpha-key-0001"}, {"type": "text", "content": "您的卡密：beta-key-0002"}],
        "keys": ["alpha-key-0001", "beta-key-0002"], "left": 1,
        "preview": "您的卡密：alpha-key-0001 ｜ 您的卡密：beta-key-0002"})")
                            .dump());
    const Json d = record("555");
    ASSERT_EQ(d["used"].size(), 2u);
    EXPECT_EQ(d["used"][0]["buyer"], "buyer-1");
    EXPECT_EQ(d["used"][0]["order"], "order-9");
}

// A template that forgets the key placeholder would use up a key the buyer never sees, so the real
// run appends a key line. The dry run shows the template as written and lists the key masked: four
// characters at each end and stars between, 14 characters giving six stars.
TEST_F(Materialize, CardTemplateWithoutPlaceholderRealVersusDry) {
    stock("555", "alpha-key-0001");
    const Json dry = materialize(plan("card", "感谢购买 {商品名}"), "", "", true);
    EXPECT_EQ(dry.dump(), Json::parse(R"({"ok": true, "segments": [{"type": "text", "content": "感谢购买 Game"}],
        "keys": ["alph******0001"], "left": null, "preview": "感谢购买 Game"})")
                              .dump());
    const Json real = materialize(plan("card", "感谢购买 {商品名}"), "b");
    EXPECT_EQ(texts(real), Json::parse(R"(["text:感谢购买 Game\n您的卡密：alpha-key-0001"])"));
}

// A draw is all or nothing: three units against two keys take none, and "left" still reports 2.
TEST_F(Materialize, ShortageTakesNothingAndLeavesTheFileAlone) {
    stock("555", "alpha-key-0001\nbeta-key-0002");
    const std::string before = bytes("555");
    const Json real = materialize(plan("card", "{key}", 3), "b");
    EXPECT_EQ(real.dump(), Json::parse(R"({"ok": false, "segments": [], "keys": [], "left": 2,
        "error": "卡密库存不足（剩 2 条，本次需 3 条）"})")
                               .dump());
    EXPECT_EQ(bytes("555"), before);
    // For a card plan the dry look tolerates the shortage and shows the two keys it found. Combo
    // plans differ, see ComboCardLineAlwaysShowsItsKey.
    const Json dry = materialize(plan("card", "{key}", 3), "", "", true);
    EXPECT_TRUE(dry["ok"].get<bool>());
    EXPECT_EQ(dry["keys"], Json::parse(R"(["alph******0001", "beta*****0002"])"));
    EXPECT_EQ(bytes("555"), before);
}

TEST_F(Materialize, EmptyStockDry) {
    const Json empty = materialize(plan("card", ""), "", "", true);
    EXPECT_EQ(
        empty.dump(),
        Json::parse(R"({"ok": false, "segments": [], "keys": [], "error": "卡密库存为 0，请先录入卡密"})").dump());
    const Json text = materialize(plan("text", "码 {卡密}"), "", "", true);
    EXPECT_EQ(text["error"], "该规则用到 {卡密}，但卡密库存为 0，请先录入卡密");
    // Looking at an item that has no stock must not create its file.
    EXPECT_FALSE(fs::exists(card("555")));
}

TEST_F(Materialize, TypesWithoutStock) {
    const struct {
        Json plan;
        const char* expect;
    } cases[] = {
        {plan("image", "a.png"),
         R"({"ok": true, "segments": [{"type": "image", "content": "a.png"}], "keys": [], "left": null, "preview": "[图片] a.png"})"},
        {plan("image", ""), R"({"ok": false, "segments": [], "keys": [], "error": "图片发货未选择图片"})"},
        {plan("random", " \n\t\r\n  "), R"({"ok": false, "segments": [], "keys": [], "error": "随机话术池是空的"})"},
        {plan("random", "\n  only {商品名} line \n"),
         R"({"ok": true, "segments": [{"type": "text", "content": "only Game line"}], "keys": [], "left": null, "preview": "only Game line"})"},
        {plan("combo", " \n "), R"({"ok": false, "segments": [], "keys": [], "error": "组合发货内容为空"})"},
        {plan("text", ""), R"({"ok": false, "segments": [], "keys": [], "error": "规则未填写发货内容"})"},
        {plan("link", "网盘 {item_id} 给 {买家}"),
         R"({"ok": true, "segments": [{"type": "text", "content": "网盘 555 给 {买家}"}], "keys": [], "left": null, "preview": "网盘 555 给 {买家}"})"},
        {plan("api", "ftp://x"),
         R"({"ok": false, "segments": [], "keys": [], "error": "接口发货需填写 http(s) 地址"})"},
    };
    // Blank content is judged after trimming, so a pool or combo of nothing but whitespace counts
    // as empty. A placeholder that is not known, such as {买家}, stays in the text as it stands. The
    // ftp address is turned down by its scheme.
    for (const auto& c : cases)
        EXPECT_EQ(materialize(c.plan, "").dump(), Json::parse(c.expect).dump()) << c.plan.dump();
}

TEST_F(Materialize, RandomPicksEveryLineAndWeighsRepeats) {
    // The pool splits into a, b, a, c, since U+2028 and CRLF both end a line. Two of the four
    // lines are "a", hence about half of the 600 picks; b and c get about a quarter each, which
    // leaves a wide margin for chance.
    std::map<std::string, int> seen;
    for (int i = 0; i < 600; ++i) ++seen[materialize(plan("random", "a\nb\u2028a\r\nc"), "")["segments"][0]["content"]];
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GT(seen["a"], seen["b"]);  // a is written twice: about 300 against 150
    EXPECT_GT(seen["a"], seen["c"]);
}

TEST_F(Materialize, TextTemplateDrawsOneKeyPerUnit) {
    stock("555", "k-one-000001\nk-two-000002");
    // With a key placeholder, a text rule sends one segment per unit, each with its own key.
    const Json r = materialize(plan("text", "码 {key}", 2), "b");
    EXPECT_EQ(texts(r), Json::parse(R"(["text:码 k-one-000001", "text:码 k-two-000002"])"));
    EXPECT_EQ(r["left"], 0);
    stock("555", "k-three-0003");
    // Without a placeholder the two units collapse into one segment and no key is drawn, which the
    // record below confirms.
    const Json plain = materialize(plan("text", "no key here", 2), "b");
    EXPECT_EQ(texts(plain), Json::parse(R"(["text:no key here"])"));
    EXPECT_EQ(record("555")["keys"].size(), 1u);
}

TEST_F(Materialize, ComboDrawsAllCardLinesAtOnce) {
    stock("555", "combo-key-001\ncombo-key-002\ncombo-key-003");
    // Each line is trimmed and sorted by its prefix. A bare card line falls back to the default
    // template. The last line has a full-width colon, which does not count as the image prefix, so
    // it goes out as text.
    const Json r = materialize(
        plan("combo", "图片:a.png\n卡密:\n文字: 谢谢 \n 普通 {商品名} \n卡密:第二个 {key}\n图片：b.png"), "b");
    EXPECT_EQ(texts(r), Json::parse(R"(["image:a.png", "text:您的卡密：combo-key-001", "text:谢谢", "text:普通 Game",
        "text:第二个 combo-key-002", "text:图片：b.png"])"));
    EXPECT_EQ(r["keys"], Json::parse(R"(["combo-key-001", "combo-key-002"])"));
    EXPECT_EQ(r["left"], 1);
    // The image is left out of the preview when there is text to show; a plan with only an image
    // previews as "[图片] a.png".
    EXPECT_EQ(r["preview"], "您的卡密：combo-key-001 ｜ 谢谢 ｜ 普通 Game ｜ 第二个 combo-key-002 ｜ 图片：b.png");
    // One draw: both keys share one sale stamp.
    const Json used = record("555")["used"];
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0]["ts"], used[1]["ts"]);
}

TEST_F(Materialize, ComboShortageTakesNoKey) {
    stock("555", "lonely-key-01");
    const std::string before = bytes("555");
    // The need is counted over all card lines before anything is drawn: two lines against one key
    // fail as a whole, so the first line does not use up the key.
    const Json r = materialize(plan("combo", "卡密:{key}\n卡密:{key}"), "b");
    EXPECT_EQ(r.dump(), Json::parse(R"({"ok": false, "segments": [], "keys": [], "left": 1,
        "error": "卡密库存不足（剩 1 条，本次需 2 条）"})")
                            .dump());
    EXPECT_EQ(bytes("555"), before);
}

TEST_F(Materialize, ComboCardLineAlwaysShowsItsKey) {
    stock("555", "shown-key-0001");
    const Json real = materialize(plan("combo", "卡密:请查收"), "b");
    EXPECT_EQ(texts(real), Json::parse(R"(["text:请查收\n您的卡密：shown-key-0001"])"));
    // Dry: the template as written, with the masked key looked at.
    stock("555", "looked-at-0001\nlooked-at-0002");
    // The first line shows no key yet still uses up the first one looked at, so the second line
    // shows the masked form of looked-at-0002, the pairing a real draw would give.
    const Json dry = materialize(plan("combo", "卡密:请查收\n卡密:"), "", "", true);
    EXPECT_EQ(texts(dry), Json::parse(R"(["text:请查收", "text:您的卡密：look******0002"])"));
    EXPECT_TRUE(dry["ok"].get<bool>());
    // Fewer keys than card lines: the real draw would fail, and so does the dry run.
    const Json short_stock = materialize(plan("combo", "卡密:\n卡密:\n卡密:"), "", "", true);
    EXPECT_EQ(short_stock["error"], "卡密库存不足（剩 2 条，本次需 3 条）");
    EXPECT_FALSE(short_stock["ok"].get<bool>());
}

TEST_F(Materialize, NoSecondDrawForABuyerWithinTheHour) {
    stock("555", "first-key-0001\nsecond-key-002");
    // The buyer's earlier sale, as the file records it: 10 minutes versus 2 hours ago.
    for (const double age : {600.0, 7200.0}) {
        // The load, change and save must happen under one hold of the stock lock. The guard lasts
        // to the end of the loop body, so materialize below runs while this thread holds it, and
        // any stock lock taken there must allow the same thread to enter again.
        std::lock_guard lk(cardpool::stock_lock());
        Json d = cardpool::load("555");
        // Replaces the whole sale list, so each round knows exactly one earlier sale: 600 s old,
        // inside the hour, then 7200 s old, outside it.
        d["used"] = Json::array(
            {Json{{"key", "old-key-00001"}, {"buyer", "buyer-7"}, {"ts", clock::wall() - age}, {"order", ""}}});
        cardpool::save("555", d);
        const std::string before = bytes("555");
        const Json r = materialize(plan("card", ""), "buyer-7", "o-2");
        if (age < 3600) {
            EXPECT_EQ(r.dump(),
                      Json::parse(std::string(R"({"ok": false, "segments": [], "keys": [], "left": 2, "error": ")") +
                                  cardpool::kBuyerRedrawRefusal + "\"}")
                          .dump());
            EXPECT_EQ(bytes("555"), before);
            // A dry look is not refused.
            EXPECT_TRUE(materialize(plan("card", ""), "", "", true)["ok"].get<bool>());
        } else {
            // The refused round took nothing, so the first key is still next in line here.
            EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
            EXPECT_EQ(r["keys"], Json::array({"first-key-0001"}));
        }
    }
    EXPECT_TRUE(materialize(plan("combo", "卡密:"), "buyer-8")["ok"].get<bool>());
    // By now both keys are gone, yet the error is the redraw refusal and not a shortage: the buyer
    // check comes before the stock count.
    EXPECT_EQ(materialize(plan("combo", "卡密:"), "buyer-8")["error"], cardpool::kBuyerRedrawRefusal);
}

TEST_F(Materialize, StockFailureIsReturnedNotThrown) {
    stock("555", "safe-key-00001");
    // The stock's lock file cannot be opened: a folder stands in its place
    // (root ignores permission bits, so this is the portable way to fail).
    fs::remove(base_ / "data" / "cards.lock");
    // With a folder at that path the lock cannot be opened as a file, even by root.
    fs::create_directories(base_ / "data" / "cards.lock");
    const std::string before = bytes("555");
    for (const char* type : {"card", "text"}) {
        const Json r = materialize(plan(type, "{key}"), "b");
        EXPECT_FALSE(r["ok"].get<bool>());
        // Null means the count is unknown, unlike the number a shortage reports.
        EXPECT_TRUE(r["left"].is_null());
        EXPECT_TRUE(r["keys"].empty());
        const std::string error = r["error"];
        EXPECT_TRUE(error.starts_with(ship::kStockFailurePrefix)) << error;
        // The message may tell why the stock failed but must not carry a key.
        EXPECT_EQ(error.find("safe-key"), std::string::npos);
    }
    EXPECT_EQ(bytes("555"), before);

    // A cards folder that cannot exist fails the dry look too.
    fs::remove_all(base_ / "data");
    fs::create_directories(base_);
    { std::ofstream(base_ / "data") << "not a folder"; }
    // A plain file now stands where the data folder belongs, so the cards folder below it cannot
    // be made or read.
    const Json dry = materialize(plan("card", ""), "", "", true);
    EXPECT_FALSE(dry["ok"].get<bool>());
    EXPECT_TRUE(dry["left"].is_null());
    EXPECT_TRUE(dry["error"].get<std::string>().starts_with(ship::kStockFailurePrefix));
}

TEST_F(Materialize, PlanValuesReadLoosely) {
    Json p = plan("text", "{数量}");
    // A plan without a delivery type is handled as text, and units given as digits in a string are
    // read as a number. Units that are no number, or a plan that is no object, are caller errors
    // and throw instead of returning a result.
    p.erase("deliver_type");
    p["units"] = "4";
    EXPECT_EQ(materialize(p, "")["preview"], "4");
    p["units"] = "four";
    EXPECT_THROW(materialize(p, ""), std::invalid_argument);
    EXPECT_THROW(materialize(Json::array(), ""), ship::AttributeError);
}
