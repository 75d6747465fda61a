/*
 * Puts together what the reply path knows of an item and condenses a push into one log line. For a
 * buyer, user_item_context takes the tracked item from the BuyerTracker, then reads its plan and
 * description from the store by item id and packs them with the fallback text. Store sections are
 * read at each call and nothing is cached here. The digest is separate: brief lets Digest collect
 * entries and then joins and cuts them.
 */
#include "live_link/item_context.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/lenient.h"
#include "base/log.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "item_plans/clip.h"
#include "item_plans/plan.h"
#include "item_plans/richtext.h"
#include "live_link/local_items.h"

namespace sh::live {

// The order of these assignments is the member order of the context.
Json make_item_context(std::string item_id, std::string title, std::string desc, std::string talk, Json plan) {
    Json ctx = Json::object();
    ctx["item_id"] = std::move(item_id);
    ctx["title"] = std::move(title);
    ctx["desc"] = std::move(desc);
    ctx["talk"] = std::move(talk);
    ctx["plan"] = std::move(plan);
    return ctx;
}

Json item_plan(host::ConfigStore& store, const Json& item_id) {
    try {
        return plans::find_plan(store.section("reply"), item_id);
    } catch (const std::exception& e) {
        log_warning("读取商品回复方案失败: {}", host::shown_error(e));
    }
    // Runs the same look-up on an empty section, so a caller gets a plan of the usual form and
    // need not handle a missing one.
    return plans::find_plan(Json::object(), item_id);
}

std::string item_desc(host::ConfigStore& store, const Json& item_id) {
    const std::string id = lenient::trimmed_text_or_empty(item_id);
    if (id.empty()) return "";
    try {
        // The first entry with this id decides, even if its description is empty. An entry that is
        // not a map makes local_item_field throw, which ends the search with "" although a later
        // entry might match.
        for (const Json& entry : local_item_list(store.section("listing"))) {
            const Json& stored = local_item_field(entry, "item_id");
            if (lenient::text_or_empty(stored) != id) continue;
            return plans::flatten_richtext_value(local_item_field(entry, "desc"));
        }
    } catch (const std::exception& e) {
        log_warning("读取商品简介失败: {}", host::shown_error(e));
    }
    return "";
}

std::string item_talk(host::ConfigStore& store, const Json& item_id) {
    return lenient::trimmed_text_or_empty(lenient::member_or_null(item_plan(store, item_id), "talk"));
}

std::optional<Json> user_item_context(const BuyerTracker& tracker, host::ConfigStore& store, const std::string& user_id,
                                      const std::string& cid) {
    const auto record = tracker.find_item(user_id, cid);
    if (!record) return std::nullopt;
    // One plan look-up serves both fields: talk is read from the plan before the plan is moved
    // into the context.
    Json plan = item_plan(store, Json(record->item_id));
    std::string desc = item_desc(store, Json(record->item_id));
    std::string talk = lenient::member_trimmed_if_truthy(plan, "talk");
    return make_item_context(record->item_id, record->title, std::move(desc), std::move(talk), std::move(plan));
}

// ---- push digest

namespace {

struct Digest {
    size_t cap;
    std::vector<std::string> entries;
    size_t joined_chars = 0;  // code points of the entries joined by blanks

    void add(std::string entry) {
        // Counts the joining blank as well, so joined_chars equals the length of the line brief
        // will build: "a=1" and "b=2" give 3 + 1 + 3 = 7.
        joined_chars += (entries.empty() ? 0 : 1) + utf8_length(entry);
        entries.push_back(std::move(entry));
    }

    static std::string scalar_text(const Json& value) {
        std::string text = value.is_string() ? value.get<std::string>() : lenient::host_text(value);
        // Line breaks become blanks to keep the digest on one log line.
        for (char& c : text)
            if (c == '\n') c = ' ';
        return std::string(utf8_prefix(text, 60));
    }

    // Depth-first: {"1": {"10": "hi"}} gives "1{…} 1.10=hi". A bare scalar adds nothing, so of a
    // list of numbers only its "path{…}" entry shows.
    void walk(const Json& node, const std::string& path, int depth) {
        // Stops only once the cap is exceeded, not when it is reached, so a digest cut short here
        // is always too long for brief and gets its "…". The test runs on entry, so one wide map
        // may overshoot.
        if (depth > 4 || joined_chars > cap) return;
        if (node.is_object()) {
            for (const auto& [key, value] : node.items()) {
                const std::string p = path.empty() ? key : path + "." + key;
                if (value.is_object() || value.is_array()) {
                    add(p + "{…}");
                    walk(value, p, depth + 1);
                } else {
                    add(p + "=" + scalar_text(value));
                }
            }
        } else if (node.is_array()) {
            for (size_t i = 0; i < node.size() && i < 3; ++i)
                walk(node[i], path + "[" + std::to_string(i) + "]", depth + 1);
        }
    }
};

}  // namespace

std::string brief(const Json& node, std::int64_t cap) {
    // A negative cap counts as 0, which turns any non-empty digest into "…" alone.
    const size_t limit = static_cast<size_t>(std::max<std::int64_t>(cap, 0));
    Digest digest{limit, {}, 0};
    digest.walk(node, "", 0);
    std::string line;
    for (size_t i = 0; i < digest.entries.size(); ++i) {
        if (i) line += ' ';
        line += digest.entries[i];
    }
    if (utf8_length(line) <= limit) return line;
    // The mark comes on top of the cap, so a cut line has limit + 1 characters.
    std::string out(utf8_prefix(line, limit));
    out += "…";
    return out;
}

}  // namespace sh::live
