#include "lister/listing_config.h"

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
        return it == members.end() ? dflt : lenient::is_present(*it);
    } catch (const std::exception&) {
        return dflt;
    }
}

Json listing_members(host::ConfigStore& store, std::initializer_list<std::string_view> keys) {
    const Json defaults = default_listing();
    Json out = Json::object();
    for (std::string_view key : keys) out[std::string(key)] = lenient::member_or_null(defaults, key);
    try {
        Json members = store.section_members("listing", keys);
        if (!members.is_object()) return out;
        for (auto& [key, value] : members.items()) out[key] = std::move(value);
    } catch (const std::exception&) {
        // a failing store: the defaults
    }
    return out;
}

Json listing_member(host::ConfigStore& store, std::string_view key) {
    Json members = listing_members(store, {key});
    return std::move(members[std::string(key)]);
}

}  // namespace sh::lister
