#pragma once
// The shipper's neighbours as it uses them: the listing engine (an account's
// gateway client, the local item list, the automatic take-down) and the
// review queue. Neither is held: the shipper asks for the current one at
// every use, so a lister or reviewer the host creates, replaces or drops is
// seen at the next event. A lookup that finds none gives null and logs
// nothing.
//
// Threads: the lookups and the ports are called from the account's order
// worker and the shipper's retry threads; an implementation that reaches the
// host takes the GIL only for the call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace sh::market {
class MarketApis;
}

namespace sh::ship {

class ListerPort {
public:
    virtual ~ListerPort() = default;
    // The lister's (client, account name) for the account. nullopt when its
    // answer is not a pair of two; the client is null when the first element
    // is none or not a gateway client. Throws when the lister raises.
    using ApisPair = std::pair<std::shared_ptr<market::MarketApis>, std::string>;
    virtual std::optional<ApisPair> apis_for(std::string_view account_id) = 0;
    // The local item list (a list of LocalItem records). Throws what the lister raises.
    virtual Json my_items() = 0;
    // The take-down submission; its SubmitResult record.
    virtual Json submit_offshelf_from_list(const Json& item_ids, std::string_view account_id) = 0;
};

class ReviewerPort {
public:
    virtual ~ReviewerPort() = default;
    virtual void enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                                std::string_view raw_text) = 0;
};

// How the shipper finds its neighbours. An empty function, or one that
// returns null, means there is none.
struct Neighbours {
    std::function<std::shared_ptr<ListerPort>()> lister;
    std::function<std::shared_ptr<ReviewerPort>()> reviewer;
};

// The lister now, or null (none found, or the lookup failed).
std::shared_ptr<ListerPort> lister_safe(const Neighbours& neighbours);
// The first element of the lister's pair for the account, or null: no lister,
// an answer that is no pair, a failing lister. Logs nothing.
std::shared_ptr<market::MarketApis> apis_safe(const Neighbours& neighbours, std::string_view account_id);

}  // namespace sh::ship
