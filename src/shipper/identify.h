#pragma once
// The pure parts of item identification: matching the account's conversation
// list against a buyer, and reading the local item list.
//
// A conversation answers only for the buyer it belongs to: an exact peer
// match on one of the keys, in the order given. The newest conversation of
// anybody is never taken for the buyer's; only a list in which exactly one
// conversation carries an item leaves no doubt which item that is.
//
// Threads: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace sh::ship {

struct ConversationMatch {
    std::string item_id;
    std::string key;        // the key whose peer matched; "" for the only conversation with an item
    bool only_one = false;  // no peer matched; the list's single conversation with an item
};

// sessions: the "sessions" list of the conversation-list fetch. Keys empty
// are skipped.
std::optional<ConversationMatch> match_conversation(const Json& sessions, const std::vector<std::string>& keys);

// A local item's field as text ("" for none).
std::string item_text(const Json& item, const char* key);
// Status "ON_SALE" or "UNKNOWN" (exactly) and a non-empty item id.
bool on_sale_candidate(const Json& item);
// The item belongs to the account: no owner, or that owner; every item when account_id is "".
bool belongs_to(const Json& item, std::string_view account_id);

}  // namespace sh::ship
