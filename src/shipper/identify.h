#pragma once
// The pure parts of item identification: matching the account's conversation
// list against a buyer, and reading the local item list.
//
// A conversation belongs to one buyer and one item, so a returning buyer has
// several. The conversation the payment came from (its session id is the
// reminder's conversation id or number) decides when the list holds it: its
// item, or nothing when it carries none. Only when the list does not hold it
// may the buyer's other conversations (their peer is the buyer's
// marketplace user id) answer, and only when all of them that carry an item
// name the same one. Another buyer's conversation is never taken, however
// alone it stands in the list or however new it is: a second buyer would
// receive the first one's goods.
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
    std::string key;  // the buyer id, conversation id or number that matched
};

// What names the paying buyer's own conversation; an empty key matches nothing.
struct BuyerKeys {
    std::string buyer_id;  // the marketplace user id (the peer), "" when unknown
    std::string cid;       // the reminder's conversation id
    std::string user_id;   // the reminder's conversation number
};

// sessions: the "sessions" list of the conversation-list fetch. The item of
// the paying conversation, else the one item of the buyer's conversations
// (see above); nullopt when neither decides.
std::optional<ConversationMatch> match_conversation(const Json& sessions, const BuyerKeys& keys);

// Status "ON_SALE" or "UNKNOWN" (exactly) and a non-empty item id.
bool on_sale_candidate(const Json& item);
// The item belongs to the account: no owner, or that owner; every item when account_id is "".
bool belongs_to(const Json& item, std::string_view account_id);

}  // namespace sh::ship
