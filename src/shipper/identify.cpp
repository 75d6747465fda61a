// Conversation matching and local-item readings for identification.
#include "shipper/identify.h"

#include "base/lenient.h"

namespace sh::ship {

std::string item_text(const Json& item, const char* key) { return lenient::text_member(item, key); }

std::optional<ConversationMatch> match_conversation(const Json& sessions, const BuyerKeys& keys) {
    if (!sessions.is_array()) return std::nullopt;
    const std::pair<const std::string*, const char*> ways[] = {
        {&keys.buyer_id, "peer_user_id"}, {&keys.cid, "session_id"}, {&keys.user_id, "session_id"}};
    for (const auto& [key, field] : ways) {
        if (key->empty()) continue;
        for (const Json& entry : sessions) {
            if (item_text(entry, field) != *key) continue;
            if (std::string item = item_text(entry, "item_id"); !item.empty())
                return ConversationMatch{std::move(item), *key};
        }
    }
    return std::nullopt;
}

bool on_sale_candidate(const Json& item) {
    if (!item.is_object()) return false;
    const auto it = item.find("status");
    const bool listed = it != item.end() && it->is_string() && (*it == "ON_SALE" || *it == "UNKNOWN");
    return listed && !item_text(item, "item_id").empty();
}

bool belongs_to(const Json& item, std::string_view account_id) {
    if (account_id.empty()) return true;
    const std::string owner = item_text(item, "account_id");
    return owner.empty() || owner == account_id;
}

}  // namespace sh::ship
