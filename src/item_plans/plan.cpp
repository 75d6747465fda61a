/*
 * Completes stored reply plans into records with every field present. A lookup finds the item's
 * own entry, lays its raw keys over the raw defaults and only then normalizes the result, so a key
 * the entry leaves out is taken from the configured defaults before the built-in values come in.
 * Unusable single values are replaced quietly, whereas a list or mapping that cannot be walked or
 * merged throws PlanTypeError. The functions change nothing they are given and hand back new Json
 * values.
 */
#include "item_plans/plan.h"

#include <algorithm>

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::plans {

namespace {

// Walks a stored list the way the host iterates a value: nothing for a value
// it finds false, the elements of a list, the characters of a text and the
// keys of an object (none of which is a plan or a rule), and a failure for a
// number or true, which cannot be walked. `fn` returns true to stop.
template <typename Fn>
void walk_stored(const Json& list, Fn&& fn) {
    if (!lenient::is_present(list)) return;
    switch (list.type()) {
        case Json::value_t::array:
            for (const auto& e : list)
                if (fn(e)) return;
            return;
        case Json::value_t::string:
        case Json::value_t::object:
        case Json::value_t::binary: return;
        default: throw PlanTypeError(std::string("'") + py_type_name(list) + "' object is not iterable");
    }
}

std::string lowered_trimmed_text(const Json& v) { return py_lower(py_strip(lenient::text_or_empty(v))); }

template <size_t N>
bool one_of(const std::string& s, const std::array<std::string_view, N>& values) {
    return std::find(values.begin(), values.end(), s) != values.end();
}

// The item id an entry is filed under: its text, trimmed.
std::string entry_id(const Json& entry) { return lenient::member_trimmed_if_truthy(entry, "item_id"); }

}  // namespace

Json ai_defaults() { return Json{{"mode", "inherit"}, {"prompt", ""}, {"use_desc", true}, {"use_talk", true}}; }

Json plan_defaults() {
    return Json{{"talk", ""},
                {"keywords", Json::array()},
                {"desc_reply", false},
                {"desc_prefix", kDefaultDescPrefix},
                {"desc_max", kDefaultDescMax},
                {"kw_mode", "fixed"},
                {"ai", ai_defaults()}};
}

Json normalize_keyword(const Json& raw) {
    if (!raw.is_object()) return nullptr;
    const std::string keyword = lenient::member_trimmed_if_truthy(raw, "keyword");
    const Json& stored_kind = lenient::member_or_null(raw, "kind");
    // A missing or empty kind means text. Case and outer blanks do not matter, so " Image " is
    // read as image.
    std::string kind = lenient::is_present(stored_kind) ? py_lower(py_strip(lenient::host_text(stored_kind))) : "text";
    const std::string image = lenient::member_trimmed_if_truthy(raw, "image");
    std::string reply = lenient::member_trimmed_if_truthy(raw, "reply");
    if (keyword.empty()) return nullptr;
    if (kind == "image") {
        if (image.empty()) return nullptr;
        reply = image;  // an image rule answers with its picture; a text beside it is unused
    } else {
        // Every kind other than image ends up here, so a rule stored as "video" with a reply is
        // kept and its kind rewritten to text. An image stored beside it stays in the record.
        if (reply.empty()) return nullptr;
        kind = "text";
    }
    return Json{{"keyword", keyword},
                {"reply", reply},
                {"kind", kind},
                {"image", image},
                {"regex", lenient::switch_of(lenient::member_or_null(raw, "regex"), true)},
                {"enabled", lenient::switch_of(lenient::member_or_null(raw, "enabled"), true)},
                {"name", lenient::member_trimmed_if_truthy(raw, "name")}};
}

Json normalize_ai(const Json& raw, const Json& base) {
    Json out;
    // The base is checked before raw is looked at, so a base of the wrong kind throws even when
    // raw has nothing to add.
    if (!lenient::is_present(base)) {
        out = ai_defaults();
    } else if (base.is_object()) {
        out = base;
    } else {
        throw PlanTypeError(std::string("AI settings base must be a mapping, not ") + py_type_name(base));
    }
    if (!raw.is_object()) return out;
    const std::string mode = lowered_trimmed_text(lenient::member_or_null(raw, "mode"));
    // An unknown mode leaves the one from the base standing: with base mode "on", a stored "ON "
    // gives "on", and so does "auto".
    if (one_of(mode, kAiModes)) out["mode"] = mode;
    // Only null or a missing prompt keeps the base's text. An empty prompt is a choice and
    // overwrites it.
    if (const Json& prompt = lenient::member_or_null(raw, "prompt"); !prompt.is_null())
        out["prompt"] = lenient::trimmed_text_or_empty(prompt);
    for (const char* key : {"use_desc", "use_talk"}) {
        const auto it = raw.find(key);
        if (it == raw.end()) continue;
        // The fallback is the value already taken over from the base, not a fixed true, so a base
        // that switched the key off keeps it off when the stored value gives no answer.
        out[key] = lenient::switch_of(*it, lenient::is_present(lenient::member_or_null(out, key)));
    }
    return out;
}

Json normalize_plan(const Json& raw_in, const Json& item_id) {
    static const Json kEmpty = Json::object();
    const Json& raw = raw_in.is_object() ? raw_in : kEmpty;

    Json keywords = Json::array();
    walk_stored(lenient::member_or_null(raw, "keywords"), [&](const Json& stored) {
        Json rule = normalize_keyword(stored);
        if (!rule.is_null()) keywords.push_back(std::move(rule));
        // Returning false keeps the walk going, since every usable rule is wanted, in stored
        // order.
        return false;
    });

    const Json& stored_id = lenient::member_or_null(raw, "item_id");
    // An id inside the entry wins over the argument, which only fills in for a missing or empty
    // one.
    const std::string id = std::string(
        py_strip(lenient::is_present(stored_id) ? lenient::host_text(stored_id) : lenient::text_or_empty(item_id)));

    // The prefix is deliberately left untrimmed, as its line break separates it from the
    // description; the default prefix ends in one.
    std::string prefix = lenient::text_or_empty(lenient::member_or_null(raw, "desc_prefix"));
    if (prefix.empty()) prefix = kDefaultDescPrefix;

    std::string kw_mode = lowered_trimmed_text(lenient::member_or_null(raw, "kw_mode"));
    if (!one_of(kw_mode, kKwModes)) kw_mode = "fixed";

    // With neither switch stored, a plan comes out enabled but with desc_reply off.
    return Json{{"item_id", id},
                {"enabled", lenient::switch_of(lenient::member_or_null(raw, "enabled"), true)},
                {"talk", lenient::member_trimmed_if_truthy(raw, "talk")},
                {"keywords", std::move(keywords)},
                {"desc_reply", lenient::switch_of(lenient::member_or_null(raw, "desc_reply"), false)},
                {"desc_prefix", prefix},
                {"desc_max", lenient::bounded_int(lenient::member_or_null(raw, "desc_max"), kDefaultDescMax,
                                                  kDescMaxFloor, kDescMaxCeil)},
                {"kw_mode", kw_mode},
                {"ai", normalize_ai(lenient::member_or_null(raw, "ai"))}};
}

Json merge_raw_plan(const Json& defaults, const Json& override_plan) {
    Json out = Json::object();
    if (lenient::is_present(defaults)) {
        if (!defaults.is_object())
            throw PlanTypeError(std::string("item_defaults must be a mapping, not ") + py_type_name(defaults));
        out = defaults;
    }
    if (!lenient::is_present(override_plan)) return out;
    if (!override_plan.is_object())
        throw PlanTypeError(std::string("a plan entry must be a mapping, not ") + py_type_name(override_plan));
    for (const auto& [key, value] : override_plan.items()) {
        if (key == "ai" && value.is_object()) {
            // Both sides must be objects for the one-level merge. Defaults of {mode: on, prompt:
            // a} under an entry's {prompt: b} give {mode: on, prompt: b}; in any other case the
            // entry's ai replaces the default as a whole.
            if (auto it = out.find("ai"); it != out.end() && it->is_object()) {
                Json merged = *it;
                for (const auto& [k, v] : value.items()) merged[k] = v;
                *it = std::move(merged);
                continue;
            }
        }
        // A null from the entry hides the configured default too. With kw_mode "ai" in the
        // defaults and null in the entry, normalize_plan later sees null and settles on "fixed".
        out[key] = value;
    }
    return out;
}

Json find_plan(const Json& reply_cfg, const Json& item_id) {
    static const Json kEmpty = Json::object();
    const Json& cfg = reply_cfg.is_object() ? reply_cfg : kEmpty;
    const Json& stored_defaults = lenient::member_or_null(cfg, "item_defaults");
    const Json& defaults = lenient::is_present(stored_defaults) ? stored_defaults : kEmpty;
    const std::string id = lenient::trimmed_text_or_empty(item_id);

    if (!id.empty()) {
        // Points into reply_cfg's own list, so it is good only while that document is alive and
        // unchanged; the merge below copies what it needs.
        const Json* found = nullptr;
        walk_stored(lenient::member_or_null(cfg, "item_rules"), [&](const Json& entry) {
            if (entry.is_object() && entry_id(entry) == id) found = &entry;
            return found != nullptr;
        });
        // Merging has to come before normalizing: a completed entry would carry every field and
        // cover all the defaults.
        if (found) return normalize_plan(merge_raw_plan(defaults, *found), Json(id));
    }
    Json plan = normalize_plan(defaults.is_object() ? defaults : kEmpty, Json(""));
    // An item_id stored inside the defaults would otherwise come through normalize_plan. The empty
    // id tells the caller that the item has no entry of its own.
    plan["item_id"] = "";
    return plan;
}

bool has_custom_plan(const Json& reply_cfg, const Json& item_id) {
    const std::string id = lenient::trimmed_text_or_empty(item_id);
    if (id.empty() || !reply_cfg.is_object()) return false;
    bool found = false;
    walk_stored(lenient::member_or_null(reply_cfg, "item_rules"), [&](const Json& entry) {
        // Overwriting the flag for each entry is fine because the walk stops at the first match,
        // so a later entry cannot reset it.
        found = entry.is_object() && entry_id(entry) == id;
        return found;
    });
    return found;
}

}  // namespace sh::plans
