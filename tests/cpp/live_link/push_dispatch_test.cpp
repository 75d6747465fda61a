// From a received frame to what the client does with each pushed item.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/base64.h"
#include "base/json.h"
#include "live_link/push_dispatch.h"
#include "live_link/push_unpack.h"

using namespace sh;
using namespace sh::live;

namespace {

// A few MessagePack forms, enough to build pushes as the service sends them.
struct Pack {
    // Bytes pile up in call order, and each method returns the object so that a message reads as
    // one chain. Nothing checks that map(n) is followed by n keys with their values; the caller
    // must keep count.
    std::string out;
    Pack& map(size_t n) {
        // n counts key-value pairs and shares the byte with the type mark, so it must stay below
        // 16: map(2) writes 0x82.
        out += char(0x80 | n);
        return *this;
    }
    Pack& str(std::string_view s) {
        // A short string's length fits in the type byte: "1" becomes 0xa1 0x31.
        if (s.size() < 32) out += char(0xa0 | s.size());
        else {
            // From 32 bytes on, the length takes a byte of its own, which limits a string to 255
            // bytes.
            out += char(0xd9);
            out += char(s.size());
        }
        out += s;
        return *this;
    }
    Pack& uint(unsigned v) {
        // Valid for 0 to 127 only, where the value is its own encoding; a higher byte would be
        // read as another type.
        out += char(v);
        return *this;
    }  // positive fixint
};

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

}  // namespace

TEST(PushUnpack, ItemsOfAFrame) {
    EXPECT_TRUE(frame_push_items(parse_json(R"({"lwp": "/!"})")).empty());
    // An empty value at any level of the path body, syncPushPackage, data means no pushes, even if
    // its type is wrong, as with 0 or "".
    for (const char* empty : {R"({"body": null})", R"({"body": {}})", R"({"body": {"syncPushPackage": 0}})",
                              R"({"body": {"syncPushPackage": {"data": []}}})", R"({"body": ""})"})
        EXPECT_TRUE(frame_push_items(parse_json(empty)).empty()) << empty;
    // Elements are not filtered here: null and 3 are counted, and judging them is left to
    // item_payload.
    EXPECT_EQ(
        frame_push_items(parse_json(R"({"body": {"syncPushPackage": {"data": [{"data": "a"}, null, 3]}}})")).size(),
        3u);
    // A non-empty value of the wrong type throws instead, so a changed frame layout is not
    // mistaken for a quiet one.
    for (const char* bad :
         {R"([1])", R"("x")", R"({"body": [1]})", R"({"body": {"syncPushPackage": "p"}})",
          R"({"body": {"syncPushPackage": {"data": {"k": 1}}}})", R"({"body": {"syncPushPackage": {"data": "abc"}}})"})
        EXPECT_THROW(frame_push_items(parse_json(bad)), PushShapeError) << bad;

    // A null item, one without data and one with empty data all give null. Other data comes back
    // as it is, even the number 5, while an item that is no object throws.
    EXPECT_TRUE(item_payload(Json()).is_null());
    EXPECT_TRUE(item_payload(Json::object()).is_null());
    EXPECT_TRUE(item_payload(parse_json(R"({"data": ""})")).is_null());
    EXPECT_EQ(item_payload(parse_json(R"({"data": "abc", "objectType": 1})")), "abc");
    EXPECT_EQ(item_payload(parse_json(R"({"data": 5})")), 5);
    EXPECT_THROW(item_payload(Json("text")), PushShapeError);
    EXPECT_THROW(item_payload(Json::array({1})), PushShapeError);
}

TEST(PushUnpack, PlainJsonPayloadsAreToldFromMessagePack) {
    const std::string msgpack = Pack().map(1).str("1").str("x").out;
    const struct {
        std::string payload;
        bool plain;
    } cases[] = {
        {b64(R"({"a": 1})"), true},
        {b64("[1, 2]"), true},
        {b64("\"中文\""), true},
        {b64("12"), true},
        {b64("{\"a\": 1}").substr(0, 10) + "\n" + b64("{\"a\": 1}").substr(10), true},  // stray characters skipped
        {b64("{\"a\": 1}").substr(0, 8), false},                                        // cut: not JSON any more
        {b64(msgpack), false},
        {b64("{\"a\":"), false},
        {b64("\xff\xfe"), false},
        {"中文", false},
        {"!!!!", false},
        {"", false},
    };
    // The payload must decode from Base64 and then parse as complete JSON. Cutting {"a": 1} to 8
    // Base64 characters leaves the 6 bytes {"a": and a blank, which no longer parse.
    for (const auto& c : cases) EXPECT_EQ(is_plain_json_payload(c.payload), c.plain) << c.payload;
}

TEST(PushUnpack, MessagePackPayloadsDecodeToSyncMessages) {
    // {1: {2: "55@goofish", 10: {"reminderContent": "在吗", "senderUserId": "2201"}}}
    Pack p;
    // Keys are packed as integers here but must come out as the strings "1", "2" and "10", since
    // JSON objects have only string keys and the classifier's inputs use that form.
    p.map(1)
        .uint(1)
        .map(2)
        .uint(2)
        .str("55@goofish")
        .uint(10)
        .map(2)
        .str("reminderContent")
        .str("在吗")
        .str("senderUserId")
        .str("2201");
    const Json message = decode_push_payload(b64(p.out));
    EXPECT_EQ(message,
              parse_json(R"({"1": {"2": "55@goofish", "10": {"reminderContent": "在吗", "senderUserId": "2201"}}})"));
    const auto kind = classify_push(message);
    ASSERT_TRUE(std::holds_alternative<ChatMessage>(kind));
    // The conversation id is the part before the "@".
    EXPECT_EQ(std::get<ChatMessage>(kind).cid, "55");

    // undecodable payloads give fallback objects that nothing handles
    for (const std::string& junk : {b64("\xc1\xc1"), std::string("****"), b64("\xc1\xff"), b64("\xc1ok")}) {
        // MessagePack never assigns the byte 0xc1, so payloads starting with it can't decode, and
        // "****" already fails as Base64. Neither may throw.
        const Json fallback = decode_push_payload(junk);
        EXPECT_TRUE(fallback.is_object()) << junk;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(classify_push(fallback))) << junk;
    }
}

TEST(PushDispatch, ClassifiesTradeRemindersAndChatMessages) {
    // std::get throws when the variant holds another kind, so these helpers check the
    // classification as well as fetching the result.
    const auto trade = [](const char* text) { return std::get<TradeReminder>(classify_push(parse_json(text))); };
    const auto chat = [](const char* text) { return std::get<ChatMessage>(classify_push(parse_json(text))); };

    auto t = trade(R"({"1": "889@goofish", "3": {"redReminder": "买家已付款"}})");
    EXPECT_EQ(t.reminder, "买家已付款");
    EXPECT_EQ(t.user_id, "889");
    EXPECT_EQ(trade(R"({"1": "889", "3": {"redReminder": 7}})").reminder, "7");
    EXPECT_EQ(trade(R"({"1": "889", "3": {"redReminder": 7}})").user_id, "889");
    // Only text yields a user id: the number 889 gives an empty one, while the text "889" is kept
    // whole.
    EXPECT_EQ(trade(R"({"1": 889, "3": {"redReminder": "交易成功"}})").user_id, "");
    // A null redReminder still makes a reminder, with the text "None", because the key is present.
    EXPECT_EQ(trade(R"({"1": "a@b@c", "3": {"redReminder": null}})").reminder, "None");
    // a reminder with a chat-style envelope is still a reminder, without a conversation
    t = trade(R"({"1": {"10": {"reminderContent": "x"}}, "3": {"redReminder": "交易关闭"}})");
    EXPECT_EQ(t.user_id, "");

    auto c = chat(R"({"1": {"2": "55@goofish", "10": {"reminderContent": " 在吗 ", "senderUserId": "2201",
                        "reminderTitle": "买家"}}})");
    EXPECT_EQ(c.cid, "55");
    EXPECT_EQ(c.sender_id, "2201");
    EXPECT_EQ(c.content, " 在吗 ");
    // The blanks around the content are kept, which is why two stand after the colon.
    EXPECT_EQ(chat_received_line(c), "收到消息 [买家]:  在吗 ");
    c = chat(R"({"1": {"10": {"reminderContent": "hi", "senderUserId": 2201, "reminderTitle": ""}}})");
    EXPECT_EQ(c.cid, "");
    EXPECT_EQ(c.sender_id, "2201");
    // With an empty title the line falls back to the sender id, here a number turned into text.
    EXPECT_EQ(chat_received_line(c), "收到消息 [2201]: hi");
    // A null reminderContent is still a chat message, with empty content; leaving the key out
    // makes the push ignored, as the list below shows.
    EXPECT_EQ(chat(R"({"1": {"2": 0, "10": {"reminderContent": null}}})").content, "");

    for (const char* ignored :
         {R"([1])", R"({})", R"({"1": "x"})", R"({"1": {"10": {}}})", R"({"1": {"10": {"senderUserId": "1"}}})",
          R"({"1": {"10": "text"}})", R"({"3": {"other": 1}})", R"({"3": "x", "1": "5@goofish"})",
          R"({"error": "Base64 decode failed: x", "raw": "x"})"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(classify_push(parse_json(ignored)))) << ignored;
}

TEST(PushDispatch, TextsAndFilters) {
    EXPECT_TRUE(is_non_text_message("  [图片]"));
    EXPECT_TRUE(is_non_text_message("[订单]详情"));
    // The ideographic space U+3000 is skipped like an ordinary leading blank. The tag must then
    // come first and be closed, so "[图" and a tag after other words count as text.
    EXPECT_TRUE(is_non_text_message("\u3000[语音]"));
    EXPECT_FALSE(is_non_text_message("看看 [图片]"));
    EXPECT_FALSE(is_non_text_message("[图"));
    EXPECT_FALSE(is_non_text_message(""));

    EXPECT_FALSE(reminder_logged_by_dispatch("等待买家付款"));
    EXPECT_FALSE(reminder_logged_by_dispatch("交易关闭"));
    EXPECT_TRUE(reminder_logged_by_dispatch("买家已付款"));
    EXPECT_EQ(trade_event_line("买家已付款", "889", "摘要"), "[交易事件] 买家已付款 ｜ 会话 889 ｜ 报文 摘要");
    // An empty user id, as classify_push gives for a reminder without a conversation, is shown as
    // "-".
    EXPECT_EQ(trade_event_line("交易成功", "", "b"), "[交易事件] 交易成功 ｜ 会话 - ｜ 报文 b");
}
