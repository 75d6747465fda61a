/*
 * Builds the gateway requests as plain values. Each builder turns its loose arguments into a JSON
 * object and passes it to make_call, which serialises it and fills in API name, version, attempt
 * limit and page tag. Arguments the host treats as false get a default or are left out, and ids
 * are sent as text. offshelf_id, edit_price_payload and non_finite_price produce no call; they
 * prepare or check arguments beforehand.
 */
#include "market_apis/gateway_calls.h"

#include <cmath>
#include <stdexcept>

#include "base/lenient.h"
#include "base/pyish.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_values.h"

namespace sh::market {

namespace {

// The data is turned into text here, so it must be complete by now; later changes to the Json do
// not reach the call. The first attempt number stays at its default of 0.
GatewayCall make_call(const char* api, const char* version, const Json& data, std::int64_t max_retry,
                      const char* spm_cnt = "", Json extra = Json()) {
    GatewayCall call;
    call.api = api;
    call.version = version;
    call.data = request_text(data);
    call.max_retry = max_retry;
    call.spm_cnt = spm_cnt;
    call.extra = std::move(extra);
    return call;
}

Json value_type_string() { return Json{{"valueType", "string"}}; }

// `v or fallback`, the host's reading of an optional text argument.
Json or_else(const Json& v, Json fallback) { return lenient::is_present(v) ? v : std::move(fallback); }

// Returns a reference into info or to the fallback, so the fallback must outlive the use; the
// caller passes statics. Only a missing member takes the fallback.
const Json& image_member(const Json& info, const char* key, const Json& fallback) {
    if (!info.is_object())
        throw std::invalid_argument(std::string("'") + py_type_name(info) +
                                    "' object has no attribute 'get' (image_infos)");
    const Json* v = lenient::find_member(info, key);
    return v ? *v : fallback;
}

}  // namespace

GatewayCall item_info_call(const Json& item_id, std::int64_t retry) {
    GatewayCall call = make_call(kItemDetailApi, "1.0", Json{{"itemId", lenient::host_text(item_id)}}, 2);
    // The highest attempt is 2 here and 1 in the other calls: starting at 0 leaves attempts 0, 1
    // and 2, starting at 2 leaves just one.
    call.retry = retry;
    return call;
}

GatewayCall sold_orders_call(const Json& page, const Json& rows, const Json& query_code, const Json& order_ids) {
    Json data = Json::object();
    // Members are sent in the order they are assigned, so moving one of these lines changes the
    // text that is signed.
    data["pageNumber"] = lenient::exact_int(page);
    data["rowsPerPage"] = lenient::exact_int(rows);
    data["orderIds"] = or_else(order_ids, "");
    // Null and "" both become "ALL", so an empty filter lists orders of every state.
    data["queryCode"] = or_else(query_code, "ALL");
    data["orderSearchParam"] = "{}";  // a text holding "{}", as the API wants it
    return make_call(kOrderListApi, "1.0", data, 1, kSpmOrder, value_type_string());
}

GatewayCall order_detail_call(const Json& order_id) {
    // This API takes the order id as "tid", while shipping and rating call it "orderId".
    return make_call(kOrderDetailApi, "1.0", Json{{"tid", lenient::host_text(order_id)}}, 1, kSpmOrder,
                     value_type_string());
}

GatewayCall confirm_shipping_call(const Json& order_id, const Json& trade_text, const Json& pic_list) {
    Json data = Json::object();
    data["orderId"] = lenient::host_text(order_id);
    data["tradeText"] = or_else(trade_text, "");
    // A null list is sent as [], not as null.
    data["picList"] = or_else(pic_list, Json::array());
    data["newUnconsign"] = true;
    return make_call(kConsignApi, "1.0", data, 1, kSpmIm);
}

GatewayCall rate_order_call(const Json& order_id, const Json& item_id, const Json& rating, const Json& content) {
    Json data = Json::object();
    data["orderId"] = lenient::host_text(order_id);
    data["rateType"] = 1;
    data["rateStar"] = lenient::exact_int(rating);
    data["rateContent"] = or_else(content, "");
    data["anony"] = false;
    // Without an item id the member is left out entirely instead of being sent empty.
    if (lenient::is_present(item_id)) data["itemId"] = lenient::host_text(item_id);
    return make_call(kRateApi, "1.0", data, 1);
}

GatewayCall polish_item_call(const Json& item_id) {
    return make_call(kPolishApi, "1.0", Json{{"itemId", lenient::host_text(item_id)}}, 1);
}

GatewayCall recommend_category_call(const Json& title, const Json& image_infos, const std::string& unique_code) {
    static const Json kEmptyText = "";
    static const Json kZero = 0;
    Json pictures = Json::array();
    // Null and an empty list both lead to an empty imageInfos; any other falsy value does too,
    // while a truthy non-list is refused.
    if (lenient::is_present(image_infos)) {
        if (!image_infos.is_array()) throw std::invalid_argument("image_infos must be a list");
        for (const Json& info : image_infos) {
            Json entry = Json::object();
            // These three flags are the text "false", unlike isQrCode below, which is a real
            // boolean.
            entry["extraInfo"] = Json{{"isH", "false"}, {"isT", "false"}, {"raw", "false"}};
            entry["isQrCode"] = false;
            // Only the address and the size come from the caller; a picture without a size is sent
            // with 0 for both sides.
            entry["url"] = image_member(info, "url", kEmptyText);
            entry["heightSize"] = image_member(info, "height", kZero);
            entry["widthSize"] = image_member(info, "width", kZero);
            entry["major"] = true;
            entry["type"] = 0;
            entry["status"] = "done";
            pictures.push_back(std::move(entry));
        }
    }
    Json data = Json::object();
    data["title"] = title;
    data["lockCpv"] = false;
    data["multiSKU"] = false;
    data["publishScene"] = "mainPublish";
    data["scene"] = "newPublishChoice";
    // The title doubles as the description, so the recogniser gets no other wording to work from.
    data["description"] = title;
    data["imageInfos"] = std::move(pictures);
    // Supplied by the caller instead of read from a clock here, so equal arguments build equal
    // requests.
    data["uniqueCode"] = unique_code;
    return make_call(kRecommendApi, "2.0", data, 1, kSpmPublish);
}

GatewayCall default_location_call(const Json& longitude, const Json& latitude) {
    Json data = Json::object();
    // The coordinates are passed on as given, without conversion or a default; the default
    // constants have to be applied by the caller.
    data["longitude"] = longitude;
    data["latitude"] = latitude;
    return make_call(kLocationApi, "1.0", data, 1, kSpmPublish);
}

// The payload is serialised as it stands; neither this nor edit_item_call checks or completes its
// members.
GatewayCall publish_item_call(const Json& payload) { return make_call(kPublishApi, "1.0", payload, 1, kSpmPublish); }

GatewayCall edit_item_call(const Json& payload) { return make_call(kEditApi, "1.0", payload, 1); }

// The falsy test comes first so that null or 0 gives "" and not its text form. " 123 " becomes
// "123", and blanks alone also end up as "".
std::string offshelf_id(const Json& item_id) {
    if (!lenient::is_present(item_id)) return {};
    return std::string(py_strip(lenient::host_text(item_id)));
}

// Expects an id already cleaned by offshelf_id. An empty one is not caught here, so the caller has
// to test for "" first.
GatewayCall offshelf_item_call(const std::string& id) {
    return make_call(kDeleteApi, "1.1", Json{{"itemId", id}}, 1, kSpmItem);
}

// Yields only the data object; it still has to be wrapped in a call before it can be sent.
Json edit_price_payload(const Json& item_id, const Json& price) {
    Json data = Json::object();
    data["itemId"] = lenient::host_text(item_id);
    data["price"] = lenient::host_text(price);  // a float keeps its repr: twelve yuan goes as "12.0"
    return data;
}

// False does not mean the price is usable: a text that is no number, such as "abc", also gives
// false, as do null and integers.
bool non_finite_price(const Json& price) {
    if (price.is_number_float()) return !std::isfinite(price.get<double>());
    if (price.is_string()) {
        // Texts are read by Python's float rules, so "nan" and "inf" are caught as well as the
        // float values.
        const std::optional<double> x = py_float_from_text(price.get_ref<const std::string&>());
        return x && !std::isfinite(*x);
    }
    return false;
}

GatewayCall my_items_call(const Json& page, const std::string& user_id, const Json& page_size) {
    Json data = Json::object();
    data["needGroupInfo"] = true;
    // Page and page size must be exact integers, while the user id is sent as the text it came in.
    data["pageNumber"] = lenient::exact_int(page);
    data["userId"] = user_id;
    data["pageSize"] = lenient::exact_int(page_size);
    return make_call(kMyItemApi, "1.0", data, 1, kSpmItem);
}

GatewayCall session_sync_call(const Json& fetch_num) {
    return make_call(kSessionSyncApi, "3.0", Json{{"fetchNum", lenient::exact_int(fetch_num)}}, 1, kSpmIm);
}

}  // namespace sh::market
