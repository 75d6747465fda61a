/*
 * Converts the six result records to and from Json, each through a constexpr table that pairs a
 * member name with a struct field. Both directions of a struct use the same table, so the names
 * written and the names read cannot drift apart. The names and their order are what readers of the
 * records see, so an edit to a table changes the format for all of them.
 */
#include "market_apis/records.h"

#include <tuple>

#include "base/record_fields.h"

namespace sh::market {

namespace {

using record::field;

// A struct field left out of its table still compiles but is neither written nor read back, so a
// new field needs an entry here too.
constexpr std::tuple kUploadedImage{
    field("url", &UploadedImage::url),
    field("width", &UploadedImage::width),
    field("height", &UploadedImage::height),
    field("size", &UploadedImage::size),
};

constexpr std::tuple kCategoryCandidate{
    field("cat_id", &CategoryCandidate::cat_id),
    field("cat_name", &CategoryCandidate::cat_name),
    field("channel_cat_id", &CategoryCandidate::channel_cat_id),
    field("tb_cat_id", &CategoryCandidate::tb_cat_id),
    field("score", &CategoryCandidate::score),
};

// The pick carries "confidence" where a candidate carries "score". The candidates are structs
// themselves and go through their own conversion.
constexpr std::tuple kCategoryGuess{
    field("cat_id", &CategoryGuess::cat_id),
    field("cat_name", &CategoryGuess::cat_name),
    field("channel_cat_id", &CategoryGuess::channel_cat_id),
    field("tb_cat_id", &CategoryGuess::tb_cat_id),
    field("confidence", &CategoryGuess::confidence),
    field("candidates", &CategoryGuess::candidates),
};

constexpr std::tuple kPublishLocation{
    field("prov", &PublishLocation::prov),
    field("city", &PublishLocation::city),
    field("area", &PublishLocation::area),
    field("poi", &PublishLocation::poi),
    field("division_id", &PublishLocation::division_id),
    field("all", &PublishLocation::all),
};

// walk_all_my_items looks up "item_id" by this name. If it were renamed here alone, each id would
// read as "" and the walk would keep only its first item.
constexpr std::tuple kOnlineItem{
    field("item_id", &OnlineItem::item_id),     field("title", &OnlineItem::title),
    field("price", &OnlineItem::price),         field("price_value", &OnlineItem::price_value),
    field("status", &OnlineItem::status),       field("status_code", &OnlineItem::status_code),
    field("image_url", &OnlineItem::image_url), field("tags", &OnlineItem::tags),
};

// session_sync sends its entries out in this form, and query_order_item_id passes them on as
// records, not structs, so a renamed member is not caught by the compiler.
constexpr std::tuple kConversationEntry{
    field("session_id", &ConversationEntry::session_id),     field("peer_nick", &ConversationEntry::peer_nick),
    field("peer_user_id", &ConversationEntry::peer_user_id), field("unread", &ConversationEntry::unread),
    field("last_msg", &ConversationEntry::last_msg),         field("ts", &ConversationEntry::ts),
    field("session_type", &ConversationEntry::session_type), field("item_id", &ConversationEntry::item_id),
};

}  // namespace

Json UploadedImage::to_json() const { return record::write(*this, kUploadedImage); }
// Starts from the struct's defaults: a record holding only "url" gives width, height and size 0.
UploadedImage UploadedImage::from_json(const Json& r) { return record::read<UploadedImage>(r, kUploadedImage); }

Json CategoryCandidate::to_json() const { return record::write(*this, kCategoryCandidate); }
// A record without "score" leaves it null, unlike a guess without "confidence", which reads as 0.
CategoryCandidate CategoryCandidate::from_json(const Json& r) {
    return record::read<CategoryCandidate>(r, kCategoryCandidate);
}

Json CategoryGuess::to_json() const { return record::write(*this, kCategoryGuess); }
CategoryGuess CategoryGuess::from_json(const Json& r) { return record::read<CategoryGuess>(r, kCategoryGuess); }

Json PublishLocation::to_json() const { return record::write(*this, kPublishLocation); }
PublishLocation PublishLocation::from_json(const Json& r) { return record::read<PublishLocation>(r, kPublishLocation); }

Json OnlineItem::to_json() const { return record::write(*this, kOnlineItem); }
OnlineItem OnlineItem::from_json(const Json& r) { return record::read<OnlineItem>(r, kOnlineItem); }

Json ConversationEntry::to_json() const { return record::write(*this, kConversationEntry); }
ConversationEntry ConversationEntry::from_json(const Json& r) {
    return record::read<ConversationEntry>(r, kConversationEntry);
}

}  // namespace sh::market
