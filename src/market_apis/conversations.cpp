/*
 * Flattens raw conversations into entries and works out which item a conversation or a buyer is
 * about. conversation_entry reads the named members and lets pick_item_id search the whole raw
 * tree for an id. pick_order_item_id works on finished entries, not raw ones, and tries user id,
 * then nick, then recency. Nothing is kept between calls except a compiled pattern, and not
 * finding an id is reported as "".
 */
#include "market_apis/conversations.h"

#include <algorithm>
#include <vector>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/regex.h"
#include "base/utf8.h"
#include "market_apis/market_values.h"

namespace sh::market {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The suffix tests accept names such as "mainItemId", but "itemIds" fails; "bizid" and "auctionid"
// must match the whole name.
bool item_id_name(const std::string& key) {
    const std::string name = py_lower(key);
    return name == "itemid" || name == "item_id" || name == "bizid" || name == "auctionid" ||
           ends_with(name, "itemid") || ends_with(name, "item_id");
}

// The first 6-20 digit run of a value's text form; \d is Unicode-aware, as
// the host's is.
std::string digit_run(const Json& value) {
    // Five digits give no match, and a run of 25 digits yields its first 20.
    static const Regex kDigits("\\d{6,20}");
    if (value.is_boolean() || value.is_null()) return {};
    try {
        // The value may itself be a container; its text form is searched then, so digits nested in
        // it count as well.
        const std::string text = lenient::host_text(value);
        const auto m = kDigits.search(text);
        return m ? std::string(m->group()) : std::string();
    } catch (const RegexMatchError&) {
        // A failed match counts as no digits, so the search moves on to other members.
        return {};
    }
}

// A cheap test that spares ordinary texts a parse attempt. A bare "123456" is not parsed, having
// no bracket.
bool looks_like_json(std::string_view text) {
    return utf8_length(text) >= 2 &&
           (text.find('{') != std::string_view::npos || text.find('[') != std::string_view::npos);
}

// A container parsed from a text, or nothing.
std::optional<Json> parse_container(std::string_view text) {
    // Failing to parse is an expected outcome here, and a scalar is refused as well because it has
    // no members to search.
    try {
        Json v = parse_json(text);
        if (v.is_object() || v.is_array()) return v;
    } catch (const JsonError&) {
    }
    return std::nullopt;
}

// A missing, falsy or unreadable time becomes 0, which sorts behind every positive time.
double ts_number(const Json& entry) {
    const Json* ts = lenient::find_member(entry, "ts");
    if (!ts || !lenient::is_present(*ts)) return 0.0;
    return lenient::float_of(*ts).value_or(0.0);
}

}  // namespace

std::string pick_item_id(const Json& node, int depth) {
    // Each step into a member, an element or a parsed text costs one level, so JSON nested in
    // texts cannot recurse without end either.
    if (depth > kPickItemMaxDepth) return {};
    if (node.is_object()) {
        // An item-id name among an object's own members wins over anything
        // deeper, even inside an earlier member.
        for (const auto& [key, value] : node.items())
            if (item_id_name(key))
                if (std::string run = digit_run(value); !run.empty()) return run;
        // Reached when no item-id name held a digit run. In {"itemId":"abc","x":{"bizId":1234567}}
        // the first pass finds nothing in "abc", and this one returns 1234567 from x.
        for (const auto& [key, value] : node.items())
            if (std::string found = pick_item_id(value, depth + 1); !found.empty()) return found;
        return {};
    }
    if (node.is_array()) {
        for (const Json& element : node)
            if (std::string found = pick_item_id(element, depth + 1); !found.empty()) return found;
        return {};
    }
    if (node.is_string()) {
        const std::string_view text = py_strip(node.get_ref<const std::string&>());
        if (!looks_like_json(text)) return {};
        // The platform carries JSON inside texts, sometimes with its quotes
        // escaped once more; the first reading that gives a container decides.
        if (std::optional<Json> parsed = parse_container(text)) return pick_item_id(*parsed, depth + 1);
        // A text such as {\"itemId\":\"123456\"} fails the first parse because of the backslashes
        // and is read again with plain quotes.
        if (std::optional<Json> parsed = parse_container(unescape_quotes(text)))
            return pick_item_id(*parsed, depth + 1);
        return {};
    }
    // A bare number, boolean or null has no member name to mark it as an item id, so it gives
    // nothing.
    return {};
}

ConversationEntry conversation_entry(const Json& raw) {
    const Json& session = object_member_lenient(raw, "session");
    const Json& user = object_member_lenient(session, "userInfo");
    const Json& message = object_member_lenient(raw, "message");
    const Json& summary = object_member_lenient(message, "summary");
    ConversationEntry e;
    e.session_id = lenient::member_text_if_truthy(session, "sessionId");
    // The nick keeps its JSON type, which matters because pick_order_item_id compares nicks as
    // JSON values.
    if (const Json* nick = lenient::truthy_member(user, "nick")) e.peer_nick = *nick;
    else if (const Json* fish = lenient::truthy_member(user, "fishNick")) e.peer_nick = *fish;
    else e.peer_nick = "";
    e.peer_user_id = lenient::member_text_if_truthy(user, "userId");
    e.unread = lenient::member_or(summary, "unread", 0);
    e.last_msg = lenient::member_text_if_truthy(summary, "summary");
    e.ts = lenient::member_or(summary, "ts", 0);
    e.session_type = lenient::member_or(session, "sessionType", 0);
    // Searches the full raw conversation, not just the session, since the id has no fixed place.
    e.item_id = pick_item_id(raw);
    return e;
}

std::string pick_order_item_id(const Json& sessions, const Json& peer_user_id, const Json& peer_nick) {
    if (!sessions.is_array()) return {};
    // Without this guard an empty user id would equal the "" default of an entry that has none,
    // and the wrong item would be returned.
    const bool by_user = lenient::is_present(peer_user_id);
    const std::string user_text = by_user ? lenient::host_text(peer_user_id) : std::string();
    std::vector<const Json*> candidates;
    for (const Json& entry : sessions) {
        const std::string item = lenient::member_text_if_truthy(entry, "item_id");
        if (item.empty()) continue;  // never considered, even for a matching peer
        // Both sides are compared as text, so 123456 matches "123456".
        if (by_user && lenient::host_text(lenient::member_or(entry, "peer_user_id", "")) == user_text) return item;
        // The pointers refer into sessions, which stays unchanged for the whole call; sorting them
        // copies no entries.
        candidates.push_back(&entry);
    }
    // Runs only after the whole list failed on user id, so a nick match early in the list cannot
    // beat a user id match further down.
    if (lenient::is_present(peer_nick))
        for (const Json* entry : candidates)
            if (lenient::member_or(*entry, "peer_nick", nullptr) == peer_nick)
                return lenient::member_text_if_truthy(*entry, "item_id");
    if (candidates.empty()) return {};
    // Newest first; among equal times the earlier in the gateway's list.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Json* a, const Json* b) { return ts_number(*a) > ts_number(*b); });
    return lenient::member_text_if_truthy(*candidates.front(), "item_id");
}

}  // namespace sh::market
