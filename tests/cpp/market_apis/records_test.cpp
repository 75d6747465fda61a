// The result records both ways: what a record reads as (members missing,
// null or of another type), the record each struct writes (the members in
// their order, the values' JSON types as the callers see them), and that a
// written record reads back to itself.
#include <gtest/gtest.h>

#include "market_apis/records.h"

using namespace sh;
using namespace sh::market;

namespace {

// The written side is compared as text, so its spacing, member order and number form all count.
struct Case {
    const char* record;   // what is read
    const char* written;  // what the struct read from it writes
};

// Record needs a static from_json and a to_json. Each case is read and written, then its own
// output is read and written again and must give the same text. Conversions therefore have to
// settle in one pass: a width of "640" becomes 640 and stays 640. The name goes into the failure
// message because all record types share this code.
template <class Record>
void expect_both_ways(const char* name, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const Json written = Record::from_json(parse_json(c.record)).to_json();
        // This dump style puts a blank after each comma and colon and leaves Chinese text
        // unescaped, which the expected strings have to follow.
        EXPECT_EQ(dump_json(written, kHostDefaultRaw), c.written) << name << " " << c.record;
        EXPECT_EQ(dump_json(Record::from_json(written).to_json(), kHostDefaultRaw), c.written)
            << name << " again " << c.record;
    }
}

}  // namespace

TEST(MarketRecords, UploadedImage) {
    // The members follow different rules. The url becomes text, so 7 reads "7" and null reads
    // empty; width and height become whole numbers; size is carried through with whatever type it
    // had, be it null, "2k" or [1], and is 0 only when it is missing.
    expect_both_ways<UploadedImage>(
        "UploadedImage",
        {
            {R"({"url":"https://img/a.jpg","width":800,"height":600,"size":12345})",
             R"({"url": "https://img/a.jpg", "width": 800, "height": 600, "size": 12345})"},
            {"{}", R"({"url": "", "width": 0, "height": 0, "size": 0})"},
            {"[1,2]", R"({"url": "", "width": 0, "height": 0, "size": 0})"},  // no record: nothing to read
            // whole numbers by int(): texts, floats truncated, truth values; anything else 0
            {R"({"url":null,"width":"640","height":12.9,"size":null})",
             R"({"url": "", "width": 640, "height": 12, "size": null})"},
            {R"({"url":7,"width":true,"height":"tall","size":"2k"})",
             R"({"url": "7", "width": 1, "height": 0, "size": "2k"})"},
            {R"({"size":[1],"width":null,"height":[],"extra":1})",
             R"({"url": "", "width": 0, "height": 0, "size": [1]})"},
        });
}

TEST(MarketRecords, CategoryCandidateAndGuess) {
    // The ids and the name are turned into text: 12 gives "12", false gives "False" and null gives
    // an empty string. The score is not converted, so "0.5" stays a text, and a missing score is
    // written as null and not as 0.
    expect_both_ways<CategoryCandidate>(
        "CategoryCandidate",
        {
            {R"({"cat_id":"","cat_name":"手机","channel_cat_id":"c9","tb_cat_id":"t9","score":0.75})",
             R"({"cat_id": "", "cat_name": "手机", "channel_cat_id": "c9", "tb_cat_id": "t9", "score": 0.75})"},
            {"{}", R"({"cat_id": "", "cat_name": "", "channel_cat_id": "", "tb_cat_id": "", "score": null})"},
            {R"({"cat_id":12,"cat_name":false,"channel_cat_id":null,"score":"0.5"})",
             R"({"cat_id": "12", "cat_name": "False", "channel_cat_id": "", "tb_cat_id": "", "score": "0.5"})"},
        });
    // Here cat_name keeps a null, while the same member of a candidate turns it into an empty
    // text. A missing confidence is 0, but one of another type is carried through. In the
    // candidates array an entry that is no object, like the 7, becomes a candidate with default
    // members instead of being dropped, so the count and positions hold; candidates that are no
    // array read as an empty list.
    expect_both_ways<CategoryGuess>(
        "CategoryGuess",
        {
            {R"({"cat_id":"50","cat_name":"手机","channel_cat_id":"c1","tb_cat_id":"t1","confidence":0.9,)"
             R"("candidates":[{"cat_name":"平板","channel_cat_id":"c2","score":0.1},7]})",
             R"({"cat_id": "50", "cat_name": "手机", "channel_cat_id": "c1", "tb_cat_id": "t1", "confidence": 0.9, )"
             R"("candidates": [{"cat_id": "", "cat_name": "平板", "channel_cat_id": "c2", "tb_cat_id": "", "score": 0.1}, )"
             R"({"cat_id": "", "cat_name": "", "channel_cat_id": "", "tb_cat_id": "", "score": null}]})"},
            {"{}",
             R"({"cat_id": "", "cat_name": "", "channel_cat_id": "", "tb_cat_id": "", "confidence": 0, "candidates": []})"},
            {R"({"cat_name":null,"confidence":"high","candidates":{"a":1}})",
             R"({"cat_id": "", "cat_name": null, "channel_cat_id": "", "tb_cat_id": "", "confidence": "high", "candidates": []})"},
        });
}

TEST(MarketRecords, PublishLocation) {
    // Just division_id is turned into text, 330106 giving "330106" and null an empty string. The
    // other members keep their type, so a null prov and a numeric city come back unchanged, and
    // all is passed on even as the text "none"; its empty list stands in only when the member is
    // missing.
    expect_both_ways<PublishLocation>(
        "PublishLocation",
        {
            {R"({"prov":"浙江","city":"杭州","area":"西湖","poi":"x","division_id":330106,"all":[{"a":1}]})",
             R"({"prov": "浙江", "city": "杭州", "area": "西湖", "poi": "x", "division_id": "330106", "all": [{"a": 1}]})"},
            {"{}", R"({"prov": "", "city": "", "area": "", "poi": "", "division_id": "", "all": []})"},
            {R"({"prov":null,"city":1,"division_id":null,"all":"none"})",
             R"({"prov": null, "city": 1, "area": "", "poi": "", "division_id": "", "all": "none"})"},
        });
}

TEST(MarketRecords, OnlineItem) {
    // A status_code of 0 must come out as "0" and not as an empty text, since 0 is a real code.
    // Entries inside tags are kept whatever their type, but tags that are no array become an empty
    // list. The price_value is a floating number even when whole, hence 0.0 and 1.0 in the output.
    expect_both_ways<OnlineItem>(
        "OnlineItem",
        {
            {R"({"item_id":"901","title":"相机","price":"¥12.5","price_value":12.5,"status":"在售",)"
             R"("status_code":"0","image_url":"https://img/c.jpg","tags":["包邮",3,null]})",
             R"({"item_id": "901", "title": "相机", "price": "¥12.5", "price_value": 12.5, "status": "在售", )"
             R"("status_code": "0", "image_url": "https://img/c.jpg", "tags": ["包邮", 3, null]})"},
            {"{}", R"({"item_id": "", "title": "", "price": "", "price_value": 0.0, "status": "", )"
                   R"("status_code": "", "image_url": "", "tags": []})"},
            // a number by float(): texts and truth values; anything else 0.0
            {R"({"item_id":901,"price_value":"3.25","status_code":0,"tags":"包邮"})",
             R"({"item_id": "901", "title": "", "price": "", "price_value": 3.25, "status": "", )"
             R"("status_code": "0", "image_url": "", "tags": []})"},
            {R"({"price_value":"cheap"})",
             R"({"item_id": "", "title": "", "price": "", "price_value": 0.0, "status": "", )"
             R"("status_code": "", "image_url": "", "tags": []})"},
            {R"({"price_value":true,"price":null})",
             R"({"item_id": "", "title": "", "price": "", "price_value": 1.0, )"
             R"("status": "", "status_code": "", "image_url": "", "tags": []})"},
        });
}

TEST(MarketRecords, ConversationEntry) {
    // The session_id becomes text and a null last_msg becomes empty, yet a null peer_nick stays
    // null. The counts and the timestamp are not converted: "3" stays a text, 1.5 keeps its
    // fraction and a null session_type stays null. Their 0 is used only for a missing member.
    expect_both_ways<ConversationEntry>(
        "ConversationEntry",
        {
            {R"({"session_id":"s1","peer_nick":"小王","peer_user_id":"u1","unread":2,"last_msg":"在吗",)"
             R"("ts":1700000000000,"session_type":1,"item_id":"901"})",
             R"({"session_id": "s1", "peer_nick": "小王", "peer_user_id": "u1", "unread": 2, "last_msg": "在吗", )"
             R"("ts": 1700000000000, "session_type": 1, "item_id": "901"})"},
            {"{}", R"({"session_id": "", "peer_nick": "", "peer_user_id": "", "unread": 0, "last_msg": "", )"
                   R"("ts": 0, "session_type": 0, "item_id": ""})"},
            {R"({"session_id":5,"peer_nick":null,"unread":"3","ts":1.5,"session_type":null,"last_msg":null})",
             R"({"session_id": "5", "peer_nick": null, "peer_user_id": "", "unread": "3", "last_msg": "", )"
             R"("ts": 1.5, "session_type": null, "item_id": ""})"},
        });
}
