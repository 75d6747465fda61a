#pragma once
// Which conversation and which item each buyer of the account is talking
// about, kept in memory for the life of the client.
//
// A buyer reaches the client under two identities that never coincide: chat
// messages carry the buyer's user id and the conversation id, trade
// reminders only the conversation id. The conversation map is keyed by
// buyer user ids; the item map by either key. The shipper reads both from
// its own threads while the connection thread writes them, so every single
// operation on a map is one step under the tracker's lock, and reverse
// look-ups scan a copy.
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace sh::live {

// A map that remembers the order in which its keys first entered, as the
// host's dicts do: replacing a value keeps the key's place, removing and
// adding again puts it last.
template <class V>
class InsertionOrderedMap {
public:
    const V* find(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    void put(const std::string& key, V value) {
        const auto it = index_.find(key);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
    }
    // Removes every key for which `drop` says so, keeping the others' order.
    template <class Pred>
    void erase_if(Pred drop) {
        std::vector<std::pair<std::string, V>> kept;
        kept.reserve(entries_.size());
        for (auto& e : entries_)
            if (!drop(e.first, e.second)) kept.push_back(std::move(e));
        entries_ = std::move(kept);
        index_.clear();
        for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    // Where the key stands in insertion order.
    std::optional<size_t> position(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? std::nullopt : std::optional<size_t>(it->second);
    }

private:
    std::vector<std::pair<std::string, V>> entries_;
    std::unordered_map<std::string, size_t> index_;
};

// A buyer's conversation as the latest chat message named it.
struct ChatConversation {
    std::string cid;
    double ts = 0;  // epoch seconds of that message
};

// An item id found in a push, with the title found beside it (maybe empty).
struct ItemHit {
    std::string item_id;  // 6 to 20 decimal digits
    std::string title;    // at most 80 characters
};

struct TrackedItem {
    std::string item_id;
    std::string title;
    double ts = 0;             // epoch seconds of the write
    std::string conversation;  // the conversation the push came in, "" when it named none
    Json to_json() const { return Json{{"item_id", item_id}, {"title", title}, {"ts", ts}}; }
};

inline constexpr size_t kMaxTrackedKeys = 500;
inline constexpr int kItemSearchDepth = 6;
inline constexpr size_t kMaxTitleChars = 80;

// The first item id in a decoded push (and the first title), searched down
// to depth 6: item-id keys, JSON hidden in strings, and "itemId=…" in text.
std::optional<ItemHit> extract_item(const Json& message);
// The text scan on its own: "item_id", "itemid", "bizid" or "auctionid",
// "=" or ":", an optional quote and 6 to 20 digits, in any case.
std::optional<std::string> item_id_from_text(std::string_view text);

class BuyerTracker {
public:
    // ---- conversations (written by the dispatch of chat messages)
    void remember_chat(const std::string& buyer_id, const std::string& cid, double ts);
    // The conversation stored for the buyer, else `fallback`.
    std::optional<std::string> resolve_cid(const std::string& user_id,
                                           std::optional<std::string> fallback = std::nullopt) const;
    // The buyer (in the order buyers first chatted) whose conversation is `cid`.
    std::optional<std::string> sender_of_cid(std::string_view cid) const;
    // A buyer user id that has chatted stands for itself; otherwise `key` is
    // taken as a conversation id. "" when it cannot be translated.
    std::string buyer_id_of(std::string_view key) const;

    // ---- items
    // Stores the push's item under the user and the alias (when not empty)
    // and logs the "[商品上下文]" line; a push without an item id changes
    // nothing. The map is kept at 500 keys, the oldest writes going first.
    void track_user_item(const std::string& user_id, const Json& message, const std::string& alias = "");
    // The record under user_id, else under cid, else under the buyer whose
    // conversation is cid (then user_id) - the buyer's record only when it
    // was written in that very conversation. A conversation belongs to one
    // buyer and one item, so a returning buyer has several: what the buyer
    // asked about in another one must not answer for this one.
    std::optional<TrackedItem> find_item(const std::string& user_id, const std::string& cid = "") const;

    // ---- copies, in map order, for inspection
    std::vector<std::pair<std::string, ChatConversation>> chat_cids() const;
    std::vector<std::pair<std::string, TrackedItem>> user_items() const;
    // {buyer: [cid, ts]} and {key: {item_id, title, ts}}
    Json chat_cids_json() const;
    Json user_items_json() const;

private:
    std::optional<TrackedItem> item_under(const std::string& key) const;

    mutable std::mutex mutex_;
    InsertionOrderedMap<ChatConversation> chat_cids_;
    // Each conversation's buyers by their place in chat_cids_ (which never
    // drops a buyer, so places stay): the reply path asks for the first of
    // them on every message, which a scan of all buyers made cost as much as
    // the shop had conversations.
    std::unordered_map<std::string, std::set<size_t>> buyers_by_cid_;
    InsertionOrderedMap<TrackedItem> user_item_;
};

}  // namespace sh::live
