// Reading the answers of the recogniser, the address service and the
// upload service.
#include <gtest/gtest.h>

#include "market_apis/category_answer.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/upload_answer.h"

using namespace sh;
using namespace sh::market;

// Literal JSON answers and file names go through the parsing functions, and the results are
// compared mostly as dumped JSON, so member order and value types count as well as the values.
// Across the three services, missing data turns into defaults or an error member the caller can
// read, while a member of the wrong JSON type can throw AnswerShapeError.
TEST(MarketCategory, CandidatesFromCategoryCards) {
    // A card counts when its propertyId is -10000 as an integer or as text; the float -10000.0,
    // another id and a card without cardData are passed over. Within a card, an entry needs both a
    // channel id and a name, so the third and fourth values drop out, while the second takes its
    // name from channelCatName.
    const Json raw = Json::parse(R"({"cardList":[
        {"cardData":{"propertyId":-10000,"valuesList":[
            {"catId":50023914,"catName":" 游戏点卡 ","channelCatId":201,"tbCatId":"50001","score":0.9},
            {"catName":"","channelCatName":"虚拟服务","channelCatId":"202"},
            {"catName":"无渠道"},
            {"channelCatId":"203"}]}},
        {"cardData":{"propertyId":"-10000","valuesList":[{"catName":"二号卡","channelCatId":"204","score":null}]}},
        {"cardData":{"propertyId":"20000","valuesList":[{"catName":"别的","channelCatId":"9"}]}},
        {},
        {"cardData":{"propertyId":-10000.0,"valuesList":[{"catName":"浮点","channelCatId":"9"}]}}]})");
    Json list = Json::array();
    for (const CategoryCandidate& c : cat_candidates(raw)) list.push_back(c.to_json());
    // Ids come out as text even when they arrive as numbers, and names are trimmed. A score keeps
    // its JSON type, and a missing one becomes null.
    EXPECT_EQ(dump_json(list),
              R"([{"cat_id":"50023914","cat_name":"游戏点卡","channel_cat_id":"201","tb_cat_id":"50001","score":0.9},)"
              R"({"cat_id":"","cat_name":"虚拟服务","channel_cat_id":"202","tb_cat_id":"","score":null},)"
              R"({"cat_id":"","cat_name":"二号卡","channel_cat_id":"204","tb_cat_id":"","score":null}])");
    EXPECT_TRUE(cat_candidates(Json::array()).empty());
    EXPECT_TRUE(cat_candidates(Json::parse(R"({"cardList":null})")).empty());
    // A null cardList reads as no cards, but a card that is not an object is refused.
    EXPECT_THROW(cat_candidates(Json::parse(R"({"cardList":["text card"]})")), AnswerShapeError);
}

TEST(MarketCategory, GuessFromPrediction) {
    // A fragment without outer braces, so that each case can append it to its own prediction.
    const char* cards =
        R"("cardList":[{"cardData":{"propertyId":"-10000","valuesList":[{"catName":"a","channelCatId":"1","score":0.75}]}}])";
    struct Case {
        std::string answer;
        const char* expected;
    };
    // The prediction may sit at the top level or under data. Its own confidence wins (0.5 over the
    // card's 0.75); when absent, the candidate's score stands in (0.75), and with no score
    // anywhere it stays null. A zero stays 0 and does not turn into null. An empty prediction
    // gives an error that quotes the answer.
    const Case cases[] = {
        {std::string(
             R"({"categoryPredictResult":{"catId":5001,"catName":"点卡","channelCatId":77,"tbCatId":88,"confidence":0.5},)") +
             cards + "}",
         R"({"cat_id":"5001","cat_name":"点卡","channel_cat_id":"77","tb_cat_id":"88","confidence":0.5,"candidates":[{"cat_id":"","cat_name":"a","channel_cat_id":"1","tb_cat_id":"","score":0.75}]})"},
        {std::string(R"({"data":{"categoryPredictResult":{"catId":"5002"}},)") + cards + "}",
         R"({"cat_id":"5002","cat_name":"","channel_cat_id":"","tb_cat_id":"","confidence":0.75,"candidates":[{"cat_id":"","cat_name":"a","channel_cat_id":"1","tb_cat_id":"","score":0.75}]})"},
        {R"({"categoryPredictResult":{"catId":"5003","confidence":null}})",
         R"({"cat_id":"5003","cat_name":"","channel_cat_id":"","tb_cat_id":"","confidence":null,"candidates":[]})"},
        {R"({"categoryPredictResult":{"catId":"5004","confidence":0},"cardList":[{"cardData":{"propertyId":"-10000","valuesList":[{"catName":"a","channelCatId":"1","score":0}]}}]})",
         R"({"cat_id":"5004","cat_name":"","channel_cat_id":"","tb_cat_id":"","confidence":0,"candidates":[{"cat_id":"","cat_name":"a","channel_cat_id":"1","tb_cat_id":"","score":0}]})"},
        {R"({"categoryPredictResult":{},"data":{"x":1}})",
         R"({"error":"类目识别返回为空: {\"categoryPredictResult\":{},\"data\":{\"x\":1}}"})"},
        {R"({})", R"({"error":"类目识别返回为空: {}"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(dump_json(category_guess(Json::parse(c.answer))), c.expected) << c.answer;
    // The answer is 310 characters long and the error quotes its first 200: the 8 of the opening
    // and 192 x's. It is plain ASCII, so the cut cannot split a character.
    const std::string big = R"({"pad":")" + std::string(300, 'x') + R"("})";
    const std::string error = category_guess(Json::parse(big))["error"];
    EXPECT_EQ(error, "类目识别返回为空: " + big.substr(0, 200));
    // Reads the dumped form back, so to_json-style output and from_json must agree on member
    // names.
    const CategoryGuess guess = CategoryGuess::from_json(category_guess(Json::parse(cases[0].answer)));
    EXPECT_EQ(guess.channel_cat_id, "77");
    ASSERT_EQ(guess.candidates.size(), 1u);
    EXPECT_EQ(guess.candidates[0].cat_name, "a");
}

TEST(MarketLocation, ChosenAddressAndAll) {
    // One divisionId is a number and the other a text; both must come out as text in division_id.
    const char* a = R"({"prov":"上海","city":"上海市","area":"黄浦区","poi":"人民广场","divisionId":310101})";
    const char* b = R"({"prov":"浙江","city":"杭州市","area":"西湖区","poi":"","divisionId":"330106"})";
    const std::string both =
        std::string(R"({"selectedPoi":)") + a + R"(,"commonAddresses":[)" + b + "," + b + "," + b + "]}";
    // The selected address fills the top-level members, while "all" holds just the three common
    // addresses and not the selected one.
    const Json r1 = publish_location(Json::parse(both));
    EXPECT_EQ(r1["prov"], "上海");
    EXPECT_EQ(r1["division_id"], "310101");
    EXPECT_EQ(r1["all"].size(), 3u);
    EXPECT_EQ(r1["all"][0]["city"], "杭州市");

    // Without common addresses the selected one becomes the single entry of "all", copied raw: its
    // divisionId keeps its name and stays a number.
    const Json r2 = publish_location(Json::parse(std::string(R"({"selectedPoi":)") + a + "}"));
    EXPECT_EQ(dump_json(r2),
              std::string(
                  R"({"prov":"上海","city":"上海市","area":"黄浦区","poi":"人民广场","division_id":"310101","all":[)") +
                  a + "]}");

    // An empty selectedPoi counts as no selection, so the first common address is used.
    const Json r3 = publish_location(Json::parse(std::string(R"({"selectedPoi":{},"commonAddresses":[)") + b + "]}"));
    EXPECT_EQ(r3["city"], "杭州市");
    EXPECT_EQ(r3["poi"], "");
    EXPECT_EQ(r3["division_id"], "330106");

    // An object in place of the address list reads as an empty list.
    EXPECT_EQ(dump_json(publish_location(Json::parse(R"({"commonAddresses":{}})"))),
              R"({"prov":"","city":"","area":"","poi":"","division_id":"","all":[]})");
    EXPECT_THROW(publish_location(Json::parse(R"({"selectedPoi":"上海"})")), AnswerShapeError);
}

TEST(MarketUpload, NamesExtensionsAndContentTypes) {
    // Columns are path, file name, extension and content type. Both slash and backslash separate
    // folders. The name keeps its case while the extension is lowered. A name with no dot, only a
    // leading dot or a trailing dot falls back to png; in ".x.WebP" the second dot does start an
    // extension.
    const std::tuple<const char*, const char*, const char*, const char*> table[] = {
        {"/tmp/x/photo.JPG", "photo.JPG", "jpg", "image/jpeg"},
        {"C:\\图片\\封面.jpeg", "封面.jpeg", "jpeg", "image/jpeg"},
        {"/a/b/noext", "noext", "png", "image/png"},
        {"anim.gif", "anim.gif", "gif", "image/gif"},
        {"/a.dir/.hidden", ".hidden", "png", "image/png"},
        {"/a/..png", "..png", "png", "image/png"},
        {"/a/.x.WebP", ".x.WebP", "webp", "image/webp"},
        {"/a/trailing.", "trailing.", "png", "image/png"},
    };
    for (const auto& [path, name, ext, type] : table) {
        EXPECT_EQ(upload_file_name(path), name);
        EXPECT_EQ(upload_extension(upload_file_name(path)), ext) << path;
        EXPECT_EQ(upload_content_type(upload_extension(upload_file_name(path))), type) << path;
    }
}

TEST(MarketUpload, PixAndAnswers) {
    // Exactly one lowercase x between two integers is accepted, with spaces around them allowed.
    // Anything else gives 0 by 0, the same result as a real "0x0", so callers cannot tell the two
    // apart. Negative numbers pass through unchanged.
    const std::tuple<Json, std::int64_t, std::int64_t> pix[] = {
        {"800x600", 800, 600}, {" 800 x 600 ", 800, 600},
        {"800X600", 0, 0},     {"1x2x3", 0, 0},
        {"x600", 0, 0},        {"800", 0, 0},
        {"axb", 0, 0},         {Json(), 0, 0},
        {"0x0", 0, 0},         {"-1x5", -1, 5},
    };
    for (const auto& [text, w, h] : pix) EXPECT_EQ(parse_pix(text), std::make_pair(w, h)) << dump_json(text);

    // The size is handed on with the type it came in, number or text, and becomes 0 when absent,
    // as do width and height without pix.
    EXPECT_EQ(
        dump_json(upload_result(Json::parse(R"({"object":{"url":"https://img/u.png","pix":"800x600","size":1234}})"))),
        R"({"url":"https://img/u.png","width":800,"height":600,"size":1234})");
    EXPECT_EQ(dump_json(upload_result(Json::parse(R"({"object":{"url":"https://img/u.png","size":"12KB"}})"))),
              R"({"url":"https://img/u.png","width":0,"height":0,"size":"12KB"})");
    EXPECT_EQ(dump_json(upload_result(Json::parse(R"({"object":{"url":"u"}})"))),
              R"({"url":"u","width":0,"height":0,"size":0})");
    EXPECT_EQ(dump_json(upload_result(Json::parse(R"({"object":{},"code":1})"))),
              R"({"error":"上传返回缺少 url: {\"object\":{},\"code\":1}"})");
    EXPECT_EQ(dump_json(upload_result(Json::parse(R"({"msg":"busy"})"))),
              R"({"error":"上传返回缺少 url: {\"msg\":\"busy\"}"})");
    // Here the quote stops at 150 characters, not the 200 of the category error: 8 of the opening
    // and 142 y's.
    const std::string big = R"({"msg":")" + std::string(400, 'y') + R"("})";
    EXPECT_EQ(upload_result(Json::parse(big))["error"], "上传返回缺少 url: " + big.substr(0, 150));
    EXPECT_THROW(upload_result(Json::parse("[1]")), AnswerShapeError);
    // A missing "object" only leads to the error member, but one that is present and not an object
    // throws.
    EXPECT_THROW(upload_result(Json::parse(R"({"object":"x"})")), AnswerShapeError);
}
