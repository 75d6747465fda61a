/*
 * Checks four callables built from a shared chat client: two that send and two that look things
 * up. The first test runs them against an in-memory port and reads back what it recorded or
 * returned. The second destroys the port before any call, then expects both senders to throw and
 * both lookups to answer with an empty string.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "shipper/chat_link.h"

using namespace sh;
using namespace sh::ship;

namespace {

// The live client's chat port as the shipper sees it: buyer records by key.
struct ChatStandIn final : ports::ChatPort {
    std::vector<std::string> sent;
    std::map<std::string, Json> items;
    // The transparent comparator lets buyer_id_of search with a string_view, without building a
    // std::string first.
    std::map<std::string, std::string, std::less<>> buyers;

    void send_text(std::string_view cid, std::string_view to, std::string_view text) override {
        sent.push_back(std::string(cid) + "|" + std::string(to) + "|" + std::string(text));
    }
    bool send_image(std::string_view, std::string_view, std::string_view image) override { return image == "ok.png"; }
    std::optional<Json> get_user_item(const std::string& key) const override {
        const auto it = items.find(key);
        return it == items.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    std::string buyer_id_of(std::string_view key) const override {
        const auto it = buyers.find(key);
        return it == buyers.end() ? std::string() : it->second;
    }
};

}  // namespace

TEST(ChatLink, CallsTheClientWhileItLives) {
    auto chat = std::make_shared<ChatStandIn>();
    // Only u1 holds a usable id, and as a number. An empty id, a missing id and a record that is
    // no object must read the same as an unknown key.
    chat->items = {{"u1", Json{{"item_id", 712345678}, {"title", "x"}}},
                   {"u2", Json{{"item_id", ""}}},
                   {"u3", Json{{"title", "no id"}}},
                   {"u4", Json("not a record")}};
    chat->buyers = {{"cid1", "2201"}};
    const SendText send = chat_send_text(chat);
    const SendImage image = chat_send_image(chat);
    const UserItemProvider item = chat_user_item(chat);
    const BuyerProvider buyer = chat_buyer_id(chat);

    send("cid1", "u1", "您的卡密：K");
    EXPECT_EQ(chat->sent, std::vector<std::string>{"cid1|u1|您的卡密：K"});
    EXPECT_TRUE(image("cid1", "u1", "ok.png"));
    EXPECT_FALSE(image("cid1", "u1", "bad.png"));
    EXPECT_EQ(item("u1"), "712345678");  // the context's item id as text
    for (const char* key : {"u2", "u3", "u4", "nobody"}) EXPECT_EQ(item(key), "") << key;
    EXPECT_EQ(buyer("cid1"), "2201");
    EXPECT_EQ(buyer("cid9"), "");
}

TEST(ChatLink, HoldsTheClientWeakly) {
    auto chat = std::make_shared<ChatStandIn>();
    chat->buyers = {{"cid1", "2201"}};
    const SendText send = chat_send_text(chat);
    const SendImage image = chat_send_image(chat);
    const UserItemProvider item = chat_user_item(chat);
    const BuyerProvider buyer = chat_buyer_id(chat);
    // A weak_ptr watches without owning, so it expires on reset only if none of the four functions
    // holds a strong reference.
    const std::weak_ptr<ChatStandIn> gone = chat;
    chat.reset();
    EXPECT_TRUE(gone.expired());  // the functions kept it alive for no one

    try {
        send("cid1", "u1", "text");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "连接尚未建立，无法发送消息");
    }
    EXPECT_THROW(image("cid1", "u1", "ok.png"), std::runtime_error);
    EXPECT_EQ(item("u1"), "");
    // 2201 was on file for cid1, so the empty answer comes from the lost client, not from an
    // unknown buyer.
    EXPECT_EQ(buyer("cid1"), "");
}
