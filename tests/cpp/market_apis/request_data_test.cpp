// What each business operation puts on the wire: API, version, page tag,
// common parameters, ladder limit and the data text, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/lenient.h"
#include "market_apis/gateway_calls.h"
#include "market_apis/market_values.h"

using namespace sh;
using namespace sh::market;

namespace {

// One row per request. The call is built while the table is being filled, so an operation that
// throws ends the test before any row is compared.
struct Expected {
    const char* name;
    GatewayCall call;
    const char* api;
    const char* version;
    // Empty for the operations that send no page tag.
    const char* spm;
    const char* extra;  // compact JSON, "null" for none
    // The item info call allows 2; every other row in the table has 1.
    std::int64_t max_retry;
    // The exact text of the data parameter, in member order and without blanks between members.
    const char* data;
};

// JSON text has no way to write these values, so the tests put them into the arguments directly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MarketRequestData, EveryOperationSendsItsRecordedRequest) {
    // A null argument falls back to the empty form of its member: an empty text for the order ids
    // and the shipping text, an empty list for pictures.
    const Json none;  // an argument left out
    const Json pics = Json::parse(R"([{"url":"https://img/1.jpg"}])");
    // The second picture is an empty object, which is still sent, with an empty url and both sizes
    // 0. The fixed members, major among them, are the same for both pictures.
    const Json images = Json::parse(R"([{"url":"https://img/a.png","width":800,"height":600},{}])");
    const Json payload = Json::parse(R"({"title":"中文标题","price":"990","quantity":1,"imageInfoDOList":[]})");
    // The rows also show how loose arguments are settled. Counts go through an integer conversion,
    // so "2" gives 2, 30.9 gives 30, true gives 1 and " 50 " gives 50. An empty query code becomes
    // ALL. A rating carries itemId only when an item is given, and an empty rating text is sent
    // empty instead of being replaced by the default. Ids are sent as text even when they come as
    // numbers, and an edited price of 12.0 keeps its decimal as "12.0".
    const Expected table[] = {
        {"item info, numeric id", item_info_call(Json(123456789012LL)), "mtop.taobao.idle.pc.detail", "1.0", "", "null",
         2, R"({"itemId":"123456789012"})"},
        {"sold orders, defaults", sold_orders_call(1, 20, "ALL", ""), kOrderListApi, "1.0", "a21ybx.order-detail.0.0",
         R"({"valueType":"string"})", 1,
         R"({"pageNumber":1,"rowsPerPage":20,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"})"},
        {"sold orders, empty code and texts as counts", sold_orders_call("2", 30.9, "", none), kOrderListApi, "1.0",
         "a21ybx.order-detail.0.0", R"({"valueType":"string"})", 1,
         R"({"pageNumber":2,"rowsPerPage":30,"orderIds":"","queryCode":"ALL","orderSearchParam":"{}"})"},
        {"sold orders, own code and filter", sold_orders_call(true, " 50 ", "WAIT_SEND", "1,2"), kOrderListApi, "1.0",
         "a21ybx.order-detail.0.0", R"({"valueType":"string"})", 1,
         R"({"pageNumber":1,"rowsPerPage":50,"orderIds":"1,2","queryCode":"WAIT_SEND","orderSearchParam":"{}"})"},
        {"order detail", order_detail_call(Json(42)), kOrderDetailApi, "1.0", "a21ybx.order-detail.0.0",
         R"({"valueType":"string"})", 1, R"({"tid":"42"})"},
        {"confirm shipping, id only", confirm_shipping_call("3001", none, none), kConsignApi, "1.0", "a21ybx.im.0.0",
         "null", 1, R"({"orderId":"3001","tradeText":"","picList":[],"newUnconsign":true})"},
        {"confirm shipping, text and pictures", confirm_shipping_call(3001, "已发货", pics), kConsignApi, "1.0",
         "a21ybx.im.0.0", "null", 1,
         R"({"orderId":"3001","tradeText":"已发货","picList":[{"url":"https://img/1.jpg"}],"newUnconsign":true})"},
        {"rate, defaults", rate_order_call("9", "", 5, kDefaultRateContent), kRateApi, "1.0", "", "null", 1,
         R"({"orderId":"9","rateType":1,"rateStar":5,"rateContent":"不错的买家，交易愉快","anony":false})"},
        {"rate, text star, item, empty content", rate_order_call("9", 778899, "4", ""), kRateApi, "1.0", "", "null", 1,
         R"({"orderId":"9","rateType":1,"rateStar":4,"rateContent":"","anony":false,"itemId":"778899"})"},
        {"polish", polish_item_call("556677"), kPolishApi, "1.0", "", "null", 1, R"({"itemId":"556677"})"},
        {"recommend, no pictures", recommend_category_call("测试 标题", none, "1700000000123"), kRecommendApi, "2.0",
         "a21ybx.publish.0.0", "null", 1,
         R"({"title":"测试 标题","lockCpv":false,"multiSKU":false,"publishScene":"mainPublish","scene":"newPublishChoice","description":"测试 标题","imageInfos":[],"uniqueCode":"1700000000123"})"},
        {"recommend, pictures", recommend_category_call("t", images, "1"), kRecommendApi, "2.0", "a21ybx.publish.0.0",
         "null", 1,
         R"({"title":"t","lockCpv":false,"multiSKU":false,"publishScene":"mainPublish","scene":"newPublishChoice","description":"t","imageInfos":[)"
         R"({"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"https://img/a.png","heightSize":600,"widthSize":800,"major":true,"type":0,"status":"done"},)"
         R"({"extraInfo":{"isH":"false","isT":"false","raw":"false"},"isQrCode":false,"url":"","heightSize":0,"widthSize":0,"major":true,"type":0,"status":"done"}],"uniqueCode":"1"})"},
        {"location, defaults", default_location_call(kDefaultLongitude, kDefaultLatitude), kLocationApi, "1.0",
         "a21ybx.publish.0.0", "null", 1, R"({"longitude":121.4737,"latitude":31.2304})"},
        {"publish", publish_item_call(payload), kPublishApi, "1.0", "a21ybx.publish.0.0", "null", 1,
         R"({"title":"中文标题","price":"990","quantity":1,"imageInfoDOList":[]})"},
        {"edit", edit_item_call(payload), kEditApi, "1.0", "", "null", 1,
         R"({"title":"中文标题","price":"990","quantity":1,"imageInfoDOList":[]})"},
        {"edit price, float", edit_item_call(edit_price_payload(123, 12.0)), kEditApi, "1.0", "", "null", 1,
         R"({"itemId":"123","price":"12.0"})"},
        {"edit price, 9.9", edit_item_call(edit_price_payload("123", 9.9)), kEditApi, "1.0", "", "null", 1,
         R"({"itemId":"123","price":"9.9"})"},
        {"take-down", offshelf_item_call(offshelf_id("  8812  ")), kDeleteApi, "1.1", "a21ybx.item.0.0", "null", 1,
         R"({"itemId":"8812"})"},
        {"my items", my_items_call(1, "2200123", 20), kMyItemApi, "1.0", "a21ybx.item.0.0", "null", 1,
         R"({"needGroupInfo":true,"pageNumber":1,"userId":"2200123","pageSize":20})"},
        {"session sync", session_sync_call(50), kSessionSyncApi, "3.0", "a21ybx.im.0.0", "null", 1,
         R"({"fetchNum":50})"},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.call.api, e.api);
        EXPECT_EQ(e.call.version, e.version);
        EXPECT_EQ(e.call.spm_cnt, e.spm);
        // A call without extra parameters holds a null, which dumps as "null", so one comparison
        // covers both kinds of row.
        EXPECT_EQ(dump_json(e.call.extra), e.extra);
        EXPECT_EQ(e.call.max_retry, e.max_retry);
        EXPECT_EQ(e.call.retry, 0);
        // Compared as text and not as parsed JSON, so a changed member order or number form fails
        // as well.
        EXPECT_EQ(e.call.data, e.data);
    }
    // The second argument sets the starting retry count, which is 0 in every row above.
    EXPECT_EQ(item_info_call("1", 1).retry, 1);
}

TEST(MarketRequestData, TakeDownIdIsTrimmedTextOrNothing) {
    // Empty text is the answer for "no id". A number 0 counts as no id too, while other numbers
    // become their digits and texts lose the blanks and tabs around them.
    EXPECT_EQ(offshelf_id(Json()), "");
    EXPECT_EQ(offshelf_id("   "), "");
    EXPECT_EQ(offshelf_id(""), "");
    EXPECT_EQ(offshelf_id(0), "");
    EXPECT_EQ(offshelf_id(12345678), "12345678");
    EXPECT_EQ(offshelf_id("\t99 "), "99");
}

TEST(MarketRequestData, NumbersThatAreNoIntegersAreRefusedBeforeSending) {
    // The exception tells the cause apart: NaN is an invalid argument, an infinity an overflow.
    EXPECT_THROW(sold_orders_call(kNaN, 20, "ALL", ""), std::invalid_argument);
    EXPECT_THROW(sold_orders_call(1, kInf, "ALL", ""), std::overflow_error);
    EXPECT_THROW(sold_orders_call(1, -kInf, "ALL", ""), std::overflow_error);
    // A text has to be a whole number, so "4.5" is refused although the number 4.5 would merely be
    // truncated. A null star raises the type error instead.
    EXPECT_THROW(rate_order_call("1", "", "five", ""), std::invalid_argument);
    EXPECT_THROW(rate_order_call("1", "", "4.5", ""), std::invalid_argument);
    EXPECT_THROW(rate_order_call("1", "", Json(), ""), lenient::TypeError);
    // Finite values can overflow as well: 1e300 and the twenty-digit text below are both beyond a
    // 64-bit integer.
    EXPECT_THROW(rate_order_call("1", "", 1e300, ""), std::overflow_error);
    EXPECT_THROW(session_sync_call("99999999999999999999"), std::overflow_error);
    EXPECT_THROW(my_items_call(kNaN, "1", 20), std::invalid_argument);
    // Truncation of fractional numbers, as the host's int() does.
    EXPECT_EQ(rate_order_call("1", "", -2.7, "").data.find("\"rateStar\":-2,") != std::string::npos, true);
}

TEST(MarketRequestData, NonFiniteValuesNeverReachTheWire) {
    EXPECT_THROW(default_location_call(kNaN, kDefaultLatitude), std::invalid_argument);
    EXPECT_THROW(default_location_call(kDefaultLongitude, kInf), std::invalid_argument);
    // The NaN sits in an array inside the payload, so a check of the top-level members alone would
    // miss it.
    EXPECT_THROW(publish_item_call(Json{{"x", Json::array({1, kNaN})}}), std::invalid_argument);
    // An infinite width is an invalid argument here, unlike the overflow that an infinite page
    // count raises.
    EXPECT_THROW(recommend_category_call("t", Json::array({Json{{"width", kInf}}}), "1"), std::invalid_argument);
    // A picture that is no object is refused, whereas the empty object in the request table is
    // accepted.
    EXPECT_THROW(recommend_category_call("t", Json::array({"not a picture"}), "1"), std::invalid_argument);
    // Numbers and texts are both judged, the texts without regard to case or surrounding blanks.
    EXPECT_TRUE(non_finite_price(kNaN));
    EXPECT_TRUE(non_finite_price(-kInf));
    EXPECT_TRUE(non_finite_price(" inf "));
    EXPECT_TRUE(non_finite_price("NaN"));
    EXPECT_FALSE(non_finite_price(12.0));
    EXPECT_FALSE(non_finite_price("9.9"));
    EXPECT_FALSE(non_finite_price("abc"));  // not a number at all: the marketplace judges it
}

TEST(MarketItemStatus, CodesToDisplayText) {
    // Codes match as numbers or as texts, with blanks trimmed first, including the wide U+3000
    // blank. What is empty after trimming reads 未知, and anything else without a name is shown as
    // its own text. The value false must not pass for code 0, so it reads "False".
    const std::pair<Json, const char*> table[] = {
        {0, "在售"},      {"0", "在售"},          {1, "已下架"},    {" 1 ", "已下架"},
        {Json(), "未知"}, {"", "未知"},           {"   ", "未知"},  {"在售", "在售"},
        {2, "2"},         {" 审核中 ", "审核中"}, {false, "False"}, {"\u3000已售出\u3000", "已售出"},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(normalize_item_status(code), text) << dump_json(code);
    // The map itself has its codes as text keys, and 未知 is not among its values.
    EXPECT_EQ(dump_json(item_status_map()), R"({"0":"在售","1":"已下架"})");
}
