/*
 * Supplies the built-in values of two configuration sections and turns single settings into typed
 * values. A stored section is first merged over its defaults by overlay_section, then handed to
 * the readers, each of which looks up its own key. The readers carry their own fallbacks and do
 * not consult the default tables, so a stored null does not bring a default back: a null
 * delay_seconds reads as 0, not 120.
 */
#include "reviewer/review_settings.h"

#include <stdexcept>

#include "base/id_list.h"
#include "base/lenient.h"

namespace sh::review {

namespace {

const Json& member(const Json& section, const char* key) { return lenient::member_or_null(section, key); }

// An empty value gives `fallback`, anything else the host's int().
std::int64_t whole_or(const Json& v, std::int64_t fallback) {
    return lenient::is_present(v) ? lenient::host_int(v) : fallback;
}

}  // namespace

const Json& default_review() {
    static const Json d = {{"enabled", false},           {"dry_run", true},
                           {"delay_seconds", 120},       {"rating", 5},
                           {"content", kDefaultContent}, {"content_pool", Json::array()}};
    return d;
}

const Json& default_polish() {
    static const Json d = {{"enabled", false},          {"hour", 10},       {"minute", 0},
                           {"item_ids", Json::array()}, {"max_per_day", 0}, {"interval_seconds", 30}};
    return d;
}

Json overlay_section(const Json& defaults, const Json& stored) {
    // Changes a copy, since the defaults are shared. The overlay is one level deep: a stored list
    // replaces the default list whole.
    Json out = defaults;
    if (stored.is_object())
        for (const auto& [key, value] : stored.items()) out[key] = value;
    return out;
}

bool dry_run_of(const Json& review) {
    // Looked up by pointer so that absent and empty differ: no key gives true, a stored null or 0
    // gives false.
    const Json* v = lenient::find_member(review, "dry_run");
    return v ? lenient::is_present(*v) : true;
}

std::int64_t delay_seconds_of(const Json& review) {
    const std::int64_t d = whole_or(member(review, "delay_seconds"), 0);
    return d < 0 ? 0 : d;
}

std::int64_t rating_of(const Json& review) { return whole_or(member(review, "rating"), 5); }

int hour_of(const Json& polish) {
    const std::int64_t h = whole_or(member(polish, "hour"), 0);
    // Checked while still 64 bits wide: 4294967306 would narrow to 10 and pass as an hour.
    if (h < 0 || h > 23) throw std::invalid_argument("hour must be in 0..23");
    return static_cast<int>(h);
}

int minute_of(const Json& polish) {
    const std::int64_t m = whole_or(member(polish, "minute"), 0);
    if (m < 0 || m > 59) throw std::invalid_argument("minute must be in 0..59");
    return static_cast<int>(m);
}

std::int64_t max_per_day_of(const Json& polish) { return whole_or(member(polish, "max_per_day"), 0); }

std::int64_t polish_pause_of(const Json& polish) {
    std::int64_t n = whole_or(member(polish, "interval_seconds"), 30);
    // Catches a zero that whole_or let through, such as the text "0". It must precede the minimum,
    // which would make it 3 instead of 30; a 1 or a -5 does give 3.
    if (n == 0) n = 30;
    return n < 3 ? 3 : n;
}

std::vector<std::string> polish_list_of(const Json& polish) {
    std::vector<std::string> out;
    const Json& ids = member(polish, "item_ids");
    // One text or one number written by hand holds ids, not one id per
    // character (or a failure on every pass): it is read as the paste box of
    // the listing engine reads it.
    if (ids.is_string()) {
        for (std::string_view id : split_id_list(ids.get_ref<const std::string&>())) out.emplace_back(id);
        return out;
    }
    if (ids.is_number() && lenient::is_present(ids)) return {lenient::host_text(ids)};
    for (const Json& entry : lenient::elements_of(ids)) {
        std::string text = lenient::host_text(entry);
        if (!lenient::trimmed_text_or_empty(Json(text)).empty()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace sh::review
