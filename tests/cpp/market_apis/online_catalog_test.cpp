// One card as an OnlineItem, one page, and the page walk.
#include <gtest/gtest.h>

#include <vector>

#include "market_apis/online_catalog.h"

using namespace sh;
using namespace sh::market;

namespace {

// Builds a card with the given id and the title "t" plus that id. Wrapped, the members sit under
// cardData; unwrapped, they are the card itself, so one list can feed both shapes to
// my_items_page.
Json card(const std::string& id, bool wrapped = true) {
    Json fields = Json{{"id", id}, {"title", "t" + id}};
    return wrapped ? Json{{"cardData", fields}} : fields;
}

// A scripted marketplace for the walk: one answer per page, records what was asked.
struct Pages {
    // Pages count from 1, so answers[0] is what page 1 returns.
    std::vector<Json> answers;
    // The page numbers in the order they were requested, a page asked twice being recorded twice.
    std::vector<std::int64_t> asked;
    // Expects a page size of 20 on every call. A page past the script gets an empty last page, so
    // a walk that goes too far still ends and shows up as an extra entry in asked.
    Json operator()(std::int64_t page, std::int64_t size) {
        EXPECT_EQ(size, 20);
        asked.push_back(page);
        return page <= static_cast<std::int64_t>(answers.size()) ? answers[page - 1]
                                                                 : Json{{"items", Json::array()}, {"next_page", false}};
    }
};

// Makes a page whose ids run from first to first + count - 1: page_of(20, 5, false) holds "20" to
// "24" and has no next page. Two calls with overlapping ranges therefore produce repeated items,
// and a count of 0 an empty page.
Json page_of(int first, int count, bool next) {
    Json items = Json::array();
    for (int i = first; i < first + count; ++i) items.push_back(Json{{"item_id", std::to_string(i)}});
    return Json{{"items", items}, {"next_page", next}};
}

std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const Json& it : result["items"]) out.push_back(it["item_id"].get<std::string>());
    return out;
}

}  // namespace

TEST(MarketCatalog, CardToOnlineItem) {
    // The labels mix usable and useless entries. The image label, the empty text, the bare strings
    // and the data that is no object are passed over, while 急售 is kept although it has no type,
    // which leaves two tags in group order.
    const Json full =
        Json::parse(R"({"id":7001,"title":"卡密","priceInfo":{"preText":"¥","price":"12.5"},"itemStatus":0,
        "picInfo":{"picUrl":"https://img/p.jpg"},
        "itemLabelDataVO":{"labelData":{"g1":{"tagList":[{"data":{"type":"text","content":"包邮"}},
            {"data":{"type":"img","content":"https://icon"}},{"data":{"type":"text","content":""}},"junk",{"data":"x"}]},
            "g2":"junk","g3":{"tagList":[{"data":{"content":"急售"}}]}}}})");
    // Comparing the dumped text also pins the member order. The numeric id 7001 becomes text,
    // price joins preText and price, and price_value holds the number alone.
    EXPECT_EQ(
        dump_json(extract_my_item(full)->to_json()),
        R"({"item_id":"7001","title":"卡密","price":"¥12.5","price_value":12.5,"status":"在售","status_code":"0","image_url":"https://img/p.jpg","tags":["包邮","急售"]})");

    struct Case {
        const char* json;
        const char* price;
        double value;
        const char* status;
        const char* code;
    };
    // The display price is kept as it came, blanks included, while price_value falls back to 0.0
    // for text that is no finite number: " 3.5 " gives 3.5, but 十元 and "nan" give 0.0. A null,
    // empty or absent status reads 未知 with an empty code; a code without a name, such as 2, is
    // shown as itself.
    const Case cases[] = {
        {R"({"id":"1","priceInfo":{"preText":"¥","price":"十元"}})", "¥十元", 0.0, "未知", ""},
        {R"({"id":"1","priceInfo":{"preText":"¥"},"itemStatus":1})", "¥", 0.0, "已下架", "1"},
        {R"({"id":"1","priceInfo":{"price":12},"itemStatus":null})", "12", 12.0, "未知", ""},
        {R"({"id":"1","priceInfo":{"price":" 3.5 "},"itemStatus":"在售"})", " 3.5 ", 3.5, "在售", "在售"},
        {R"({"id":"1","priceInfo":{"price":"nan"},"itemStatus":2})", "nan", 0.0, "2", "2"},
        {R"({"id":"1","priceInfo":{"price":""},"itemStatus":""})", "", 0.0, "未知", ""},
        {R"({"id":"1","priceInfo":null})", "", 0.0, "未知", ""},
    };
    for (const Case& c : cases) {
        const auto item = extract_my_item(Json::parse(c.json));
        ASSERT_TRUE(item) << c.json;
        EXPECT_EQ(item->price, c.price) << c.json;
        EXPECT_EQ(item->price_value, c.value) << c.json;
        EXPECT_EQ(item->status, c.status) << c.json;
        EXPECT_EQ(item->status_code, c.code) << c.json;
    }
    // Without a usable id there is no item at all, rather than an item with an empty id.
    EXPECT_FALSE(extract_my_item(Json::parse(R"({"title":"no id"})")));
    EXPECT_FALSE(extract_my_item(Json::parse(R"({"id":""})")));
    EXPECT_FALSE(extract_my_item(Json::array()));
    const OnlineItem back = OnlineItem::from_json(extract_my_item(full)->to_json());
    EXPECT_EQ(back.to_json(), extract_my_item(full)->to_json());
}

TEST(MarketCatalog, PageTopItemOnPageOneOnlyAndOnce) {
    // Card 5 is both the top item and a list entry. Page 1 puts it first and skips its second
    // appearance, giving 5, 1, 2; page 2 ignores topItem, so 5 stays at its place in the list. The
    // bare string and the empty cardData yield no item on either page.
    const Json result = Json{
        {"topItem", card("5")},
        {"cardList", Json::array({card("1"), card("5"), card("2", false), "junk", Json{{"cardData", Json::object()}}})},
        {"nextPage", 1}};
    const Json first = my_items_page(result, 1);
    EXPECT_EQ(ids(first), (std::vector<std::string>{"5", "1", "2"}));
    EXPECT_EQ(first["next_page"], true);
    EXPECT_EQ(ids(my_items_page(result, 2)), (std::vector<std::string>{"1", "5", "2"}));
    // A null cardList counts as an empty last page, whereas an error record is passed through and
    // a result that is no object becomes an error of its own.
    EXPECT_EQ(my_items_page(Json{{"cardList", nullptr}}, 1), Json::parse(R"({"items":[],"next_page":false})"));
    EXPECT_EQ(my_items_page(Json{{"error", "接口重试超限: x"}}, 1), Json::parse(R"({"error":"接口重试超限: x"})"));
    EXPECT_EQ(my_items_page(Json::array(), 1), Json::parse(R"({"error":"在售列表返回结构异常"})"));
}

TEST(MarketCatalog, WalkCapsRepeatsAndErrors) {
    struct Case {
        const char* name;
        std::int64_t limit;
        std::vector<Json> answers;
        std::vector<std::int64_t> asked;
        size_t count;
        // The page the walk stood at when it ended. When the cap is met while a next page exists,
        // this is one past the last page asked: limit 30 asks pages 1 and 2 and reports 3.
        std::int64_t pages;
        // True only if the walk saw the catalog to its end without cutting anything off. Twenty
        // items on a last page are complete under limit 20 but not under limit 10, and a page that
        // brings only repeats is not taken as a proper end.
        bool complete;
    };
    const Json err = Json{{"error", "接口重试超限: mtop.idle.web.xyh.item.list"}};
    const Case cases[] = {
        {"cap 30 over pages of 20",
         30,
         {page_of(0, 20, true), page_of(20, 20, true), page_of(40, 20, true)},
         {1, 2},
         30,
         3,
         false},
        {"cap met on page 1 with a next page", 20, {page_of(0, 20, true)}, {1}, 20, 2, false},
        {"no next page", 200, {page_of(0, 20, true), page_of(20, 5, false)}, {1, 2}, 25, 2, true},
        {"second page repeats the first", 200, {page_of(0, 20, true), page_of(0, 20, true)}, {1, 2}, 20, 2, false},
        {"error on a later page keeps what was gathered", 200, {page_of(0, 20, true), err}, {1, 2}, 20, 2, false},
        {"limit 0 means 1", 0, {page_of(0, 20, true)}, {1}, 1, 2, false},
        {"limit -5 means 1", -5, {page_of(0, 20, true)}, {1}, 1, 2, false},
        {"the limit cuts the last page", 10, {page_of(0, 20, false)}, {1}, 10, 1, false},
        {"the limit met exactly by the last page", 20, {page_of(0, 20, false)}, {1}, 20, 1, true},
        {"an empty last page", 200, {page_of(0, 20, true), page_of(20, 0, false)}, {1, 2}, 20, 2, true},
        {"a last page of repeats only", 200, {page_of(0, 20, true), page_of(0, 20, false)}, {1, 2}, 20, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages pages{c.answers, {}};
        // Starts as the opposite of the expected value, so a walk that never writes the flag fails
        // the check.
        bool complete = !c.complete;
        // Passed by reference so that the requests are recorded in this object and not in a copy.
        const Json result = walk_all_my_items(c.limit, std::ref(pages), &complete);
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(pages.asked, c.asked);
        EXPECT_EQ(result["items"].size(), c.count);
        EXPECT_EQ(result["pages"], c.pages);
        EXPECT_FALSE(result.contains("error"));
    }

    // With nothing gathered yet, an error on page 1 is the result itself; on a later page it only
    // ends the walk.
    Pages failing{{err}, {}};
    bool complete = true;
    EXPECT_EQ(walk_all_my_items(200, std::ref(failing), &complete), err);
    EXPECT_FALSE(complete);

    // 1000 at most, over at most 50 pages; an endless catalog stops at the cap.
    Pages endless;
    // The script offers 60 * 20 = 1200 items and the limit asks for 5000. The walk stops after 50
    // pages with 50 * 20 = 1000 items, where both caps are met together.
    for (int p = 0; p < 60; ++p) endless.answers.push_back(page_of(p * 20, 20, true));
    complete = true;
    const Json all = walk_all_my_items(5000, std::ref(endless), &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(all["items"].size(), 1000u);
    EXPECT_EQ(all["pages"], 51);
    EXPECT_EQ(endless.asked.size(), 50u);

    // Items already gathered are skipped; order is kept.
    Pages overlap{{page_of(0, 3, true), page_of(2, 3, false)}, {}};
    // The pages hold 0, 1, 2 and 2, 3, 4, so the second 2 is dropped. The completeness flag is
    // optional and left out here.
    EXPECT_EQ(ids(walk_all_my_items(200, std::ref(overlap))), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}
