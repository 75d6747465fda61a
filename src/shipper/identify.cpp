// Conversation matching and local-item readings for identification.
#include "shipper/identify.h"

#include "base/lenient.h"

namespace sh::ship {

namespace {

// The one item that the listed conversations whose `field` is `key` name
// (those without an item say nothing); nullopt when none, or several, do.
// `listed` tells whether any conversation matched at all.
std::optional<std::string> sole_item(const Json& sessions, const char* field, const std::string& key, bool& listed) {
    std::optional<std::string> item;
    for (const Json& entry : sessions) {
        if (lenient::member_text_if_truthy(entry, field) != key) continue;
        listed = true;
        std::string named = lenient::member_text_if_truthy(entry, "item_id");
        if (named.empty()) continue;
        if (item && *item != named) return std::nullopt;
        item = std::move(named);
    }
    return item;
}

}  // namespace

std::optional<ConversationMatch> match_conversation(const Json& sessions, const BuyerKeys& keys) {
    if (!sessions.is_array()) return std::nullopt;
    // The paying conversation decides, by its id or else its number.
    for (const std::string* key : {&keys.cid, &keys.user_id}) {
        if (key->empty()) continue;
        bool listed = false;
        std::optional<std::string> item = sole_item(sessions, "session_id", *key, listed);
        if (!listed) continue;
        if (!item) return std::nullopt;
        return ConversationMatch{std::move(*item), *key};
    }
    if (keys.buyer_id.empty()) return std::nullopt;
    bool listed = false;
    std::optional<std::string> item = sole_item(sessions, "peer_user_id", keys.buyer_id, listed);
    if (!item) return std::nullopt;
    return ConversationMatch{std::move(*item), keys.buyer_id};
}

bool on_sale_candidate(const Json& item) {
    if (!item.is_object()) return false;
    const auto it = item.find("status");
    const bool listed = it != item.end() && it->is_string() && (*it == "ON_SALE" || *it == "UNKNOWN");
    return listed && !lenient::member_text_if_truthy(item, "item_id").empty();
}

bool belongs_to(const Json& item, std::string_view account_id) {
    if (account_id.empty()) return true;
    const std::string owner = lenient::member_text_if_truthy(item, "account_id");
    return owner.empty() || owner == account_id;
}

}  // namespace sh::ship
