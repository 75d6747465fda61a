#include "market_apis/records.h"

#include "base/lenient.h"
#include "base/pycoerce.h"
#include "market_apis/market_values.h"

namespace sh::market {

namespace {

// Lenient readers for records that may have passed through other hands.
std::int64_t int_field(const Json& r, const char* key) {
    const Json* v = lenient::find_member(r, key);
    if (!v) return 0;
    return py_int_of(*v).value_or(0);
}

double float_field(const Json& r, const char* key) {
    const Json* v = lenient::find_member(r, key);
    if (!v) return 0.0;
    return lenient::float_of(*v).value_or(0.0);
}

Json raw_field(const Json& r, const char* key, Json fallback) { return lenient::member_or(r, key, std::move(fallback)); }

}  // namespace

Json UploadedImage::to_json() const {
    Json out = Json::object();
    out["url"] = url;
    out["width"] = width;
    out["height"] = height;
    out["size"] = size;
    return out;
}

UploadedImage UploadedImage::from_json(const Json& r) {
    UploadedImage x;
    x.url = lenient::member_text(r, "url");
    x.width = int_field(r, "width");
    x.height = int_field(r, "height");
    x.size = raw_field(r, "size", 0);
    return x;
}

Json CategoryCandidate::to_json() const {
    Json out = Json::object();
    out["cat_id"] = cat_id;
    out["cat_name"] = cat_name;
    out["channel_cat_id"] = channel_cat_id;
    out["tb_cat_id"] = tb_cat_id;
    out["score"] = score;
    return out;
}

CategoryCandidate CategoryCandidate::from_json(const Json& r) {
    CategoryCandidate x;
    x.cat_id = lenient::member_text(r, "cat_id");
    x.cat_name = lenient::member_text(r, "cat_name");
    x.channel_cat_id = lenient::member_text(r, "channel_cat_id");
    x.tb_cat_id = lenient::member_text(r, "tb_cat_id");
    x.score = raw_field(r, "score", nullptr);
    return x;
}

Json CategoryGuess::to_json() const {
    Json out = Json::object();
    out["cat_id"] = cat_id;
    out["cat_name"] = cat_name;
    out["channel_cat_id"] = channel_cat_id;
    out["tb_cat_id"] = tb_cat_id;
    out["confidence"] = confidence;
    Json list = Json::array();
    for (const CategoryCandidate& c : candidates) list.push_back(c.to_json());
    out["candidates"] = std::move(list);
    return out;
}

CategoryGuess CategoryGuess::from_json(const Json& r) {
    CategoryGuess x;
    x.cat_id = lenient::member_text(r, "cat_id");
    x.cat_name = raw_field(r, "cat_name", "");
    x.channel_cat_id = lenient::member_text(r, "channel_cat_id");
    x.tb_cat_id = lenient::member_text(r, "tb_cat_id");
    x.confidence = raw_field(r, "confidence", 0);
    if (const Json* list = lenient::find_member(r, "candidates"); list && list->is_array())
        for (const Json& c : *list) x.candidates.push_back(CategoryCandidate::from_json(c));
    return x;
}

Json PublishLocation::to_json() const {
    Json out = Json::object();
    out["prov"] = prov;
    out["city"] = city;
    out["area"] = area;
    out["poi"] = poi;
    out["division_id"] = division_id;
    out["all"] = all;
    return out;
}

PublishLocation PublishLocation::from_json(const Json& r) {
    PublishLocation x;
    x.prov = raw_field(r, "prov", "");
    x.city = raw_field(r, "city", "");
    x.area = raw_field(r, "area", "");
    x.poi = raw_field(r, "poi", "");
    x.division_id = lenient::member_text(r, "division_id");
    x.all = raw_field(r, "all", Json::array());
    return x;
}

Json OnlineItem::to_json() const {
    Json out = Json::object();
    out["item_id"] = item_id;
    out["title"] = title;
    out["price"] = price;
    out["price_value"] = price_value;
    out["status"] = status;
    out["status_code"] = status_code;
    out["image_url"] = image_url;
    out["tags"] = Json(tags);
    return out;
}

OnlineItem OnlineItem::from_json(const Json& r) {
    OnlineItem x;
    x.item_id = lenient::member_text(r, "item_id");
    x.title = lenient::member_text(r, "title");
    x.price = lenient::member_text(r, "price");
    x.price_value = float_field(r, "price_value");
    x.status = lenient::member_text(r, "status");
    x.status_code = lenient::member_text(r, "status_code");
    x.image_url = lenient::member_text(r, "image_url");
    if (const Json* tags = lenient::find_member(r, "tags"); tags && tags->is_array())
        for (const Json& t : *tags) x.tags.push_back(t);
    return x;
}

Json ConversationEntry::to_json() const {
    Json out = Json::object();
    out["session_id"] = session_id;
    out["peer_nick"] = peer_nick;
    out["peer_user_id"] = peer_user_id;
    out["unread"] = unread;
    out["last_msg"] = last_msg;
    out["ts"] = ts;
    out["session_type"] = session_type;
    out["item_id"] = item_id;
    return out;
}

ConversationEntry ConversationEntry::from_json(const Json& r) {
    ConversationEntry x;
    x.session_id = lenient::member_text(r, "session_id");
    x.peer_nick = raw_field(r, "peer_nick", "");
    x.peer_user_id = lenient::member_text(r, "peer_user_id");
    x.unread = raw_field(r, "unread", 0);
    x.last_msg = lenient::member_text(r, "last_msg");
    x.ts = raw_field(r, "ts", 0);
    x.session_type = raw_field(r, "session_type", 0);
    x.item_id = lenient::member_text(r, "item_id");
    return x;
}

}  // namespace sh::market
