/*
 * Finds the item a push is about and remembers, per buyer, the latest conversation and item.
 * extract_item walks the decoded push, including JSON packed in strings, and track_user_item
 * stores the hit under the user id and the conversation alias. remember_chat keeps the
 * conversation map and its reverse index in step, and find_item uses both maps to answer for
 * either kind of key. One non-recursive mutex guards all three containers, so a method must let go
 * of it before calling another that locks.
 */
#include "live_link/buyer_tracking.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/regex.h"
#include "base/utf8.h"

namespace sh::live {

namespace {

// The pattern is not anchored: a run of 5 digits is passed over, and a run of 25 yields its first
// 20.
const Regex& digit_run() {
    static const Regex re("\\d{6,20}");
    return re;
}

// Group 1 holds the digits alone. A quote is allowed before the digits but not after the key, so a
// quoted JSON key is left to the JSON walk.
const Regex& id_assignment() {
    static const Regex re("(?:item_?id|bizid|auctionid)\\s*[=:]\\s*\"?(\\d{6,20})", RegexOptions{.caseless = true});
    return re;
}

bool is_item_id_key(const std::string& low) {
    if (low == "itemid" || low == "item_id" || low == "bizid" || low == "auctionid") return true;
    constexpr std::string_view suffix = "itemid";
    // The size test keeps the subtraction from wrapping below zero. By the suffix rule
    // "targetitemid" counts, while "target_item_id" does not.
    return low.size() >= suffix.size() && low.compare(low.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_title_key(const std::string& low) {
    return low == "itemtitle" || low == "item_title" || low == "biztitle" || low == "title";
}

// A search that gives up counts as no hit: an id is never worth a failure.
std::optional<std::string> first_digit_run(std::string_view text) {
    try {
        if (const auto m = digit_run().search(text)) return std::string(m->group());
    } catch (const RegexMatchError&) {
    }
    return std::nullopt;
}

// Works left to right and does not rescan what it put in. The searched text must not be empty, or
// pos would stop advancing and the loop would never end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Depth-first over the whole push, in key order; the first id and the first
// title win, wherever they sit.
struct ItemSearch {
    std::optional<std::string> item_id;
    std::optional<std::string> title;

    void walk(const Json& node, int depth) {
        // The push itself is depth 0, so nodes at depth 6 are still read and those at 7 are not.
        // This also bounds JSON nested in strings, as each parse goes one level down.
        if (depth > kItemSearchDepth) return;
        if (node.is_object()) {
            for (const auto& [key, value] : node.items()) {
                const std::string low = py_lower(key);
                // The id is taken from the key before its value is walked, so it beats ids further
                // inside. A value without 6 digits in a row leaves the search open.
                if (!item_id && is_item_id_key(low))
                    item_id = first_digit_run(value.is_string() ? value.get_ref<const std::string&>()
                                                                : lenient::host_text(value));
                if (!title && is_title_key(low) && value.is_string()) {
                    const std::string_view t = py_strip(value.get_ref<const std::string&>());
                    if (!t.empty()) title = std::string(utf8_prefix(t, kMaxTitleChars));
                }
                // The value is walked even after its key matched, since the other half of the pair
                // may sit inside it.
                walk(value, depth + 1);
            }
        } else if (node.is_array()) {
            for (const auto& element : node) walk(element, depth + 1);
        } else if (node.is_string()) {
            walk_text(node.get_ref<const std::string&>(), depth);
        }
    }

    // Walks the text's JSON one level deeper when it is a map or a list.
    bool walk_json(std::string_view candidate, int depth) {
        Json parsed;
        try {
            parsed = parse_json(candidate);
        } catch (const std::exception&) {
            return false;
        }
        // A bare number or string is valid JSON too, but has no keys to search, so the caller goes
        // on to its next reading.
        if (!parsed.is_object() && !parsed.is_array()) return false;
        walk(parsed, depth + 1);
        return true;
    }

    void walk_text(std::string_view raw, int depth) {
        const std::string_view text = py_strip(raw);
        // A cheap test that spares ordinary chat text the JSON parser and the regex.
        if (utf8_length(text) < 2 || text.find_first_of("{[=") == std::string_view::npos) return;
        if (walk_json(text, depth)) return;
        // Handles JSON escaped once more than usual: {\"itemId\":\"123456\"} does not parse until
        // its backslashes are gone.
        const std::string unescaped = replace_all(text, "\\\"", "\"");
        if (unescaped != text && walk_json(unescaped, depth)) return;
        if (!item_id) item_id = item_id_from_text(text);
    }
};

}  // namespace

std::optional<std::string> item_id_from_text(std::string_view text) {
    try {
        if (const auto m = id_assignment().search(text)) return std::string(m->group(1));
    } catch (const RegexMatchError&) {
    }
    return std::nullopt;
}

std::optional<ItemHit> extract_item(const Json& message) {
    ItemSearch search;
    search.walk(message, 0);
    // A title without an id is dropped, while an id without a title is still a hit.
    if (!search.item_id) return std::nullopt;
    return ItemHit{*search.item_id, search.title.value_or("")};
}

// ---- conversations

void BuyerTracker::remember_chat(const std::string& buyer_id, const std::string& cid, double ts) {
    // One lock covers both maps, so no reader sees a buyer listed under a conversation the other
    // map has already replaced.
    std::lock_guard lk(mutex_);
    if (const auto at = chat_cids_.position(buyer_id)) {
        // This refers into the stored entry, so the old id must be used before put overwrites it
        // below.
        const std::string& old = chat_cids_.entries()[*at].second.cid;
        if (old != cid) {
            if (const auto it = buyers_by_cid_.find(old); it != buyers_by_cid_.end()) {
                it->second.erase(*at);
                if (it->second.empty()) buyers_by_cid_.erase(it);
            }
            buyers_by_cid_[cid].insert(*at);
        }
    } else {
        // The size before put is the place the new buyer is about to get: with three buyers known,
        // the fourth stands at 3. Calling put first would index the wrong place.
        buyers_by_cid_[cid].insert(chat_cids_.size());
    }
    chat_cids_.put(buyer_id, ChatConversation{cid, ts});
}

std::optional<std::string> BuyerTracker::resolve_cid(const std::string& user_id,
                                                     std::optional<std::string> fallback) const {
    {
        std::lock_guard lk(mutex_);
        if (const auto* pair = chat_cids_.find(user_id)) return pair->cid;
    }
    return fallback;
}

std::optional<std::string> BuyerTracker::sender_of_cid(std::string_view cid) const {
    if (cid.empty()) return std::nullopt;
    std::lock_guard lk(mutex_);
    const auto it = buyers_by_cid_.find(std::string(cid));
    if (it == buyers_by_cid_.end() || it->second.empty()) return std::nullopt;
    // The set is sorted, so its first place is the buyer who entered the map earliest: of places 0
    // and 4, 0 is chosen.
    return chat_cids_.entries()[*it->second.begin()].first;
}

std::string BuyerTracker::buyer_id_of(std::string_view key) const {
    const std::string text(py_strip(key));
    if (text.empty()) return "";
    {
        // The lock ends with this block because sender_of_cid takes the same mutex again.
        std::lock_guard lk(mutex_);
        if (chat_cids_.find(text)) return text;
    }
    return sender_of_cid(text).value_or("");
}

// ---- items

void BuyerTracker::track_user_item(const std::string& user_id, const Json& message, const std::string& alias) {
    // The walk and its parsing run before any lock is taken, so a large push does not hold up
    // readers.
    const auto hit = extract_item(message);
    if (!hit) return;
    const TrackedItem record{hit->item_id, hit->title, clock::wall(), alias};
    {
        std::lock_guard lk(mutex_);
        if (!user_id.empty()) user_item_.put(user_id, record);
    }
    {
        std::lock_guard lk(mutex_);
        if (!alias.empty()) user_item_.put(alias, record);
    }
    {
        std::lock_guard lk(mutex_);
        const size_t count = user_item_.size();
        if (count > kMaxTrackedKeys) {
            const auto& entries = user_item_.entries();
            std::vector<size_t> order(count);
            std::iota(order.begin(), order.end(), size_t{0});
            // Replacing a record keeps its place in the map, so age has to come from ts. With 502
            // keys the two oldest go; on equal times the key that entered first goes first.
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return entries[a].second.ts < entries[b].second.ts; });
            std::unordered_set<std::string> oldest;
            for (size_t i = 0; i < count - kMaxTrackedKeys; ++i) oldest.insert(entries[order[i]].first);
            user_item_.erase_if([&](const std::string& key, const TrackedItem&) { return oldest.count(key) > 0; });
        }
    }
    std::string line = "[商品上下文] 买家 " + user_id + " 正在咨询商品 " + hit->item_id;
    if (!hit->title.empty()) line += "「" + hit->title + "」";
    if (!alias.empty() && alias != user_id) line += "（会话 " + alias + "）";
    log_info("{}", line);
}

std::optional<TrackedItem> BuyerTracker::item_under(const std::string& key) const {
    std::lock_guard lk(mutex_);
    if (const auto* record = user_item_.find(key)) return *record;
    return std::nullopt;
}

std::optional<TrackedItem> BuyerTracker::find_item(const std::string& user_id, const std::string& cid) const {
    // An empty user_id finds nothing here, because track_user_item stores no record under an empty
    // key.
    if (auto record = item_under(user_id)) return record;
    if (!cid.empty())
        if (auto record = item_under(cid)) return record;
    // user_id is tried as a conversation id as well, since a trade reminder names just the
    // conversation. If the buyer's record came from conversation c2, a probe for c1 rejects it.
    for (const std::string* probe : {&cid, &user_id}) {
        if (probe->empty()) continue;
        if (const auto buyer = sender_of_cid(*probe))
            if (auto record = item_under(*buyer); record && record->conversation == *probe) return record;
    }
    return std::nullopt;
}

// ---- copies

std::vector<std::pair<std::string, ChatConversation>> BuyerTracker::chat_cids() const {
    std::lock_guard lk(mutex_);
    return chat_cids_.entries();
}

std::vector<std::pair<std::string, TrackedItem>> BuyerTracker::user_items() const {
    std::lock_guard lk(mutex_);
    return user_item_.entries();
}

Json BuyerTracker::chat_cids_json() const {
    Json out = Json::object();
    // chat_cids() returns a copy made under the lock, so the JSON is built without holding up
    // writers.
    for (const auto& [buyer, pair] : chat_cids()) out[buyer] = Json::array({pair.cid, pair.ts});
    return out;
}

Json BuyerTracker::user_items_json() const {
    Json out = Json::object();
    // to_json leaves out the record's conversation, so this view shows the id, title and time
    // alone.
    for (const auto& [key, record] : user_items()) out[key] = record.to_json();
    return out;
}

}  // namespace sh::live
