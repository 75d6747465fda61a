/*
 * Reads the "listing" section and fills gaps from one set of defaults, so that a failing store
 * yields usable values instead of an exception. read_listing merges the whole section, while
 * listing_switch and listing_members ask the store for named members only. Stored values are not
 * cached: each call goes back to the store.
 */
#include "lister/listing_config.h"

#include <algorithm>
#include <exception>

#include "base/lenient.h"

namespace sh::lister {

Json default_listing() {
    Json d = Json::object();
    d["enabled"] = false;
    d["dry_run"] = true;
    d["interval_seconds"] = 8;
    d["default_stock"] = 1;
    d["delivery"] = "无需邮寄";
    d["postage"] = 0;
    d["can_self_pickup"] = true;
    d["stuff_status"] = 100;
    d["upload_images_in_dry_run"] = false;
    d["templates"] = Json::array();
    d["my_items"] = Json::array();
    d["max_per_task"] = 50;
    return d;
}

Json read_listing(host::ConfigStore& store) {
    Json out = default_listing();
    try {
        Json section = store.section("listing");
        if (!lenient::is_present(section)) return out;
        if (!section.is_object()) return out;
        for (auto& [key, value] : section.items()) {
            // Held back for the check after the loop: a null here must leave the default empty
            // array, whereas for other keys a stored null replaces the default. Keys without a
            // default are carried over too.
            if (key == "templates") continue;
            out[key] = std::move(value);
        }
        if (auto it = section.find("templates"); it != section.end() && !it->is_null()) out["templates"] = *it;
    } catch (const std::exception&) {
        // a failing store: the defaults, as the admin interface expects
    }
    return out;
}

bool listing_switch(host::ConfigStore& store, std::string_view key, bool dflt) {
    try {
        Json members = store.section_members("listing", {key});
        if (!members.is_object()) return dflt;
        auto it = members.find(std::string(key));
        // The default covers only an absent key. A stored false-like value gives false even where
        // dflt is true, as for dry_run.
        return it == members.end() ? dflt : lenient::is_present(*it);
    } catch (const std::exception&) {
        return dflt;
    }
}

Json listing_members(host::ConfigStore& store, std::initializer_list<std::string_view> keys) {
    static const Json defaults = default_listing();  // read only once made
    Json members;
    try {
        members = store.section_members("listing", keys);
    } catch (const std::exception&) {
        // a failing store: the defaults
    }
    if (!members.is_object()) members = Json::object();
    // the store's answer as it stands when it holds every member asked, in order (the usual case)
    const auto& given = members.get_ref<const Json::object_t&>();
    // Asked for enabled and dry_run, an answer with both in that order is returned as it is. One
    // holding enabled alone fails the size test and is rebuilt below, with dry_run taken from the
    // defaults as true.
    if (given.size() == keys.size() && std::equal(keys.begin(), keys.end(), given.begin(),
                                                  [](std::string_view k, const auto& m) { return m.first == k; }))
        return members;
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(keys.size());
    // the keys asked are the code's own and distinct: appended without a lookup
    for (std::string_view key : keys) {
        auto it = members.find(key);
        // A stored null is kept; a key found in neither the answer nor the defaults becomes null,
        // so the result has every key asked.
        fields.emplace_back(std::string(key),
                            it != members.end() ? std::move(*it) : lenient::member_or_null(defaults, key));
    }
    return out;
}

Json listing_member(host::ConfigStore& store, std::string_view key) {
    Json members = listing_members(store, {key});
    // The key is certain to be there, because listing_members returns every key it was asked for.
    return std::move(members[std::string(key)]);
}

}  // namespace sh::lister
