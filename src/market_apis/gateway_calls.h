#pragma once
// The gateway requests of the business operations, as values: API name,
// version, page tag, common parameters, ladder limit and the data text that
// is signed and sent. Building them sends nothing, so what goes on the wire
// can be checked byte for byte without a peer.
#include <cstdint>
#include <string>

#include "base/json.h"

namespace sh::market {

// API names and page tags.
inline constexpr const char* kItemDetailApi = "mtop.taobao.idle.pc.detail";
inline constexpr const char* kOrderListApi = "mtop.taobao.idle.trade.merchant.sold.get";
inline constexpr const char* kOrderDetailApi = "mtop.idle.web.trade.order.detail";
inline constexpr const char* kConsignApi = "mtop.taobao.idle.logistic.consign.dummy";
inline constexpr const char* kRateApi = "mtop.taobao.idle.trade.rate";
inline constexpr const char* kPolishApi = "mtop.taobao.idle.item.polish";
inline constexpr const char* kRecommendApi = "mtop.taobao.idle.kgraph.property.recommend";
inline constexpr const char* kLocationApi = "mtop.taobao.idle.local.poi.get";
inline constexpr const char* kPublishApi = "mtop.idle.pc.idleitem.publish";
inline constexpr const char* kEditApi = "mtop.taobao.idle.item.edit";
inline constexpr const char* kDeleteApi = "com.taobao.idle.item.delete";
inline constexpr const char* kMyItemApi = "mtop.idle.web.xyh.item.list";
inline constexpr const char* kSessionSyncApi = "mtop.taobao.idlemessage.pc.session.sync";

inline constexpr const char* kSpmOrder = "a21ybx.order-detail.0.0";
inline constexpr const char* kSpmIm = "a21ybx.im.0.0";
inline constexpr const char* kSpmPublish = "a21ybx.publish.0.0";
inline constexpr const char* kSpmItem = "a21ybx.item.0.0";

inline constexpr const char* kDefaultRateContent = "不错的买家，交易愉快";
inline constexpr double kDefaultLongitude = 121.4737;
inline constexpr double kDefaultLatitude = 31.2304;

struct GatewayCall {
    std::string api;
    std::string version = "1.0";
    std::string data;            // compact JSON text, signed and sent as is
    std::int64_t retry = 0;      // first attempt number
    std::int64_t max_retry = 1;  // highest attempt number
    std::string spm_cnt;         // "" = the frame's default tags
    Json extra;                  // further frame parameters, null for none
};

// Items, orders, shipping confirmation, reviews, polish. The loose arguments
// (ids given as numbers or texts, counts given as texts) are read the host's
// way; a count that is no integer throws before anything is built.
GatewayCall item_info_call(const Json& item_id, std::int64_t retry = 0);
GatewayCall sold_orders_call(const Json& page, const Json& rows, const Json& query_code, const Json& order_ids);
GatewayCall order_detail_call(const Json& order_id);
GatewayCall confirm_shipping_call(const Json& order_id, const Json& trade_text, const Json& pic_list);
GatewayCall rate_order_call(const Json& order_id, const Json& item_id, const Json& rating, const Json& content);
GatewayCall polish_item_call(const Json& item_id);

// Category recognition and the publish location. `unique_code` is the
// request's time stamp in epoch milliseconds, as text.
GatewayCall recommend_category_call(const Json& title, const Json& image_infos, const std::string& unique_code);
GatewayCall default_location_call(const Json& longitude, const Json& latitude);

// Publish, edit, take-down, re-price. The payloads go out in the order the
// caller built them.
GatewayCall publish_item_call(const Json& payload);
GatewayCall edit_item_call(const Json& payload);
// The take-down's id: str(item_id or "").strip(); "" means there is nothing
// to send.
std::string offshelf_id(const Json& item_id);
GatewayCall offshelf_item_call(const std::string& id);
// {"itemId": str(item_id), "price": str(price)}.
Json edit_price_payload(const Json& item_id, const Json& price);
// A price that is NaN or infinite (as a number or as a text that reads as
// one) has no meaning on the marketplace.
bool non_finite_price(const Json& price);

// The online catalog and the conversation list.
GatewayCall my_items_call(const Json& page, const std::string& user_id, const Json& page_size);
GatewayCall session_sync_call(const Json& fetch_num);

}  // namespace sh::market
