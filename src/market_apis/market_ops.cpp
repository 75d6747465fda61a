// The business operations of MarketApis over the gateway: items, orders,
// shipping confirmation, reviews, polish, category and address, publish,
// edit, take-down, re-price, the on-sale list and the conversation list.
// The requests are built in gateway_calls.cpp, the answers read in
// category_answer.cpp, online_catalog.cpp and conversations.cpp.
#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/pyish.h"
#include "market_apis/category_answer.h"
#include "market_apis/conversations.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_apis.h"
#include "market_apis/market_values.h"
#include "market_apis/online_catalog.h"

namespace sh::market {

namespace {

std::string epoch_millis_now() { return std::to_string(static_cast<std::int64_t>(std::floor(clock::wall() * 1000.0))); }

}  // namespace

Json MarketApis::call_gateway(const GatewayCall& call, Resend resend) {
    return mtop_call(endpoints_.gateway_url(call.api, call.version), call.api, call.data, call.retry, call.max_retry,
                     call.version, call.spm_cnt, call.extra, resend);
}

namespace {

// The business operations report a dead login or a risk check as a record,
// like every other failure; only the IM token request raises them.
template <typename Fn>
Json credentials_as_record(Fn&& fn) {
    try {
        return fn();
    } catch (const ports::CookieInvalidError& e) {
        return error_record(e.what());
    } catch (const ports::RiskControlError& e) {
        return error_record(e.what());
    }
}

}  // namespace

// ---- items, orders, shipping confirmation, reviews, polish

Json MarketApis::get_item_info(const Json& item_id, std::int64_t retry) {
    const GatewayCall call = item_info_call(item_id, retry);
    return credentials_as_record([&] { return call_gateway(call); });
}

Json MarketApis::list_sold_orders(const Json& page, const Json& rows, const Json& query_code, const Json& order_ids) {
    const GatewayCall call = sold_orders_call(page, rows, query_code, order_ids);
    return credentials_as_record([&] { return call_gateway(call); });
}

Json MarketApis::get_order_list(const Json& page, const Json& page_size, const Json& query_code) {
    return list_sold_orders(page, page_size, query_code);
}

Json MarketApis::get_order_detail(const Json& order_id) {
    const GatewayCall call = order_detail_call(order_id);
    return credentials_as_record([&] { return call_gateway(call); });
}

Json MarketApis::confirm_shipping(const Json& order_id, const Json& trade_text, const Json& pic_list) {
    // An order named "None" or "" is no order: a confirmation cannot be taken back.
    if (order_id.is_null() || py_strip(lenient::host_text(order_id)).empty()) return error_record("缺少订单 ID");
    const GatewayCall call = confirm_shipping_call(order_id, trade_text, pic_list);
    // The platform cannot undo a confirmation: one that may have arrived is
    // never sent again.
    return credentials_as_record([&] { return call_gateway(call, Resend::only_unsent); });
}

Json MarketApis::rate_order(const Json& order_id, const Json& item_id, const Json& rating, const Json& content) {
    const GatewayCall call = rate_order_call(order_id, item_id, rating, content);
    // A review cannot be withdrawn: a second one that may have arrived would stand beside the first.
    return credentials_as_record([&] { return call_gateway(call, Resend::only_unsent); });
}

Json MarketApis::polish_item(const Json& item_id) {
    const GatewayCall call = polish_item_call(item_id);
    // Each polish counts against the account's daily limit, arrived or not.
    return credentials_as_record([&] { return call_gateway(call, Resend::only_unsent); });
}

// ---- category recognition and publish location

Json MarketApis::recommend_category(const Json& title, const Json& image_infos) {
    const GatewayCall call = recommend_category_call(title, image_infos, epoch_millis_now());
    const Json result = credentials_as_record([&] { return call_gateway(call); });
    if (error_of(result)) return result;
    return category_guess(result);
}

Json MarketApis::get_default_location(const Json& longitude, const Json& latitude) {
    const GatewayCall call = default_location_call(longitude, latitude);
    const Json result = credentials_as_record([&] { return call_gateway(call); });
    if (error_of(result)) return result;
    return publish_location(result);
}

// ---- publish, edit, take-down, re-price

Json MarketApis::publish_item(const Json& payload) {
    const GatewayCall call = publish_item_call(payload);
    // A second request after one that may have arrived could list the item twice.
    Json result = credentials_as_record([&] { return call_gateway(call, Resend::only_unsent); });
    if (error_of(result)) return result;
    if (result.is_object() && result.empty()) return error_record("发布接口返回空数据");
    return result;
}

Json MarketApis::edit_item(const Json& payload) {
    const GatewayCall call = edit_item_call(payload);
    return credentials_as_record([&] { return call_gateway(call); });
}

Json MarketApis::offshelf_item(const Json& item_id) {
    const std::string id = offshelf_id(item_id);
    if (id.empty()) return error_record("缺少商品 ID");
    const GatewayCall call = offshelf_item_call(id);
    // The take-down deletes the listing; its outcome is checked on the online
    // list rather than by deleting again.
    return credentials_as_record([&] { return call_gateway(call, Resend::only_unsent); });
}

Json MarketApis::edit_price(const Json& item_id, const Json& price) {
    // NaN or an infinity would go out as the words "nan" / "inf".
    if (non_finite_price(price)) return error_record("价格无效: " + lenient::host_text(price));
    return edit_item(edit_price_payload(item_id, price));
}

// ---- the online catalog

Json MarketApis::list_my_items(const Json& page, const Json& page_size) {
    const std::string uid = user_id();
    if (uid.empty()) return error_record(kCatalogNoUserId);
    const GatewayCall call = my_items_call(page, uid, page_size);
    const Json result = credentials_as_record([&] { return call_gateway(call); });
    return my_items_page(result, lenient::exact_int(page));
}

Json MarketApis::list_all_my_items(const Json& limit) {
    bool complete = false;
    return list_all_my_items(limit, complete);
}

Json MarketApis::list_all_my_items(const Json& limit, bool& complete) {
    return walk_all_my_items(
        lenient::exact_int(limit), [this](std::int64_t page, std::int64_t size) { return list_my_items(page, size); },
        &complete);
}

// ---- the conversation list

Json MarketApis::session_sync(const Json& fetch_num) {
    const GatewayCall call = session_sync_call(fetch_num);
    Json result;
    try {
        result = call_gateway(call);
    } catch (const ports::CookieInvalidError& e) {
        log_warning("[会话列表] 拉取失败（登录态/风控）: {}", e.what());
        return error_record(e.what());
    } catch (const ports::RiskControlError& e) {
        log_warning("[会话列表] 拉取失败（登录态/风控）: {}", e.what());
        return error_record(e.what());
    }
    if (!result.is_object()) {
        log_warning("[会话列表] 返回结构异常，无法解析");
        return error_record("会话列表返回结构异常");
    }
    if (const Json* error = error_of(result)) {
        const std::string text = lenient::host_text(*error);
        log_warning("[会话列表] 接口返回错误: {}", text);
        return error_record(text);
    }
    Json sessions = Json::array();
    size_t with_item = 0;
    if (const Json* raw = lenient::truthy_member(result, "sessions"); raw && raw->is_array()) {
        for (const Json& conversation : *raw) {
            if (!conversation.is_object()) continue;
            ConversationEntry entry = conversation_entry(conversation);
            if (!entry.item_id.empty()) ++with_item;
            sessions.push_back(entry.to_json());
        }
    }
    const bool no_items = !sessions.empty() && with_item == 0;
    log_info("[会话列表] 共 {} 个会话，其中带商品 ID 的 {} 个{}", sessions.size(), with_item,
             no_items ? "（该接口本次未返回商品字段 → 会话反查本轮不可用）" : "");
    Json out = Json::object();
    out["sessions"] = std::move(sessions);
    return out;
}

std::string MarketApis::query_order_item_id(const Json& peer_user_id, const Json& peer_nick) {
    const Json listing = session_sync();
    if (const Json* error = error_of(listing)) {
        log_warning("[商品反查] 会话列表拉取失败，无法反查商品: {}", lenient::host_text(*error));
        return {};
    }
    return pick_order_item_id(lenient::member_or(listing, "sessions", Json::array()), peer_user_id, peer_nick);
}

}  // namespace sh::market
