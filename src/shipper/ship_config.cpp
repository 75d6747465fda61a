// Readers of the "ship" and "features" settings.
#include "shipper/ship_config.h"

#include <cmath>

#include "base/lenient.h"
#include "base/pyish.h"
#include "shipper/platform_ship.h"

namespace sh::ship {

namespace {

// The result refers into `section` or to the static null, so it must not outlive the section. A
// section that is no object reads like an empty one.
const Json& member(const Json& section, const char* key) {
    static const Json null;
    if (!section.is_object()) return null;
    auto it = section.find(key);
    return it == section.end() ? null : *it;
}

// An absent key takes the default; a present one, even null, is read as stored.
bool switch_of(const Json& section, const char* key, bool fallback) {
    if (!section.is_object() || !section.contains(key)) return fallback;
    return lenient::is_present(section.at(key));
}

// A number whose falsy value (absent included) gives `fallback`.
double number_or(const Json& section, const char* key, double fallback) {
    const Json& v = member(section, key);
    if (!section.is_object() || !section.contains(key)) return fallback;
    // A stored 0, "" or null is replaced as well, so a caller for whom zero has a meaning must
    // pass 0.0 as the fallback.
    if (!lenient::is_present(v)) return fallback;
    return host_float(v);
}

}  // namespace

// A text that is no number and a value of the wrong kind raise different types, but
// ConfigTypeError derives from ConfigValueError, so one handler takes both.
double host_float(const Json& value) {
    if (auto f = lenient::float_of(value)) return *f;
    if (value.is_string()) throw ConfigValueError("could not convert string to float: " + py_repr(value));
    throw ConfigTypeError(std::string("float() argument must be a string or a real number, not '") +
                          py_type_name(value) + "'");
}

std::string trimmed_text(const Json& value) {
    // Null is answered before the conversion, so that its host text never turns up as message
    // content.
    if (value.is_null()) return {};
    if (value.is_string()) return std::string(py_strip(value.get_ref<const std::string&>()));
    return std::string(py_strip(lenient::host_text(value)));
}

Json ship_rules(const Json& ship) {
    const Json& v = member(ship, "rules");
    return v.is_array() ? v : Json::array();
}

// Absent and zero differ here: without the key the wait is 3.0 seconds, while a stored 0 gives
// 0.0. Passing 3.0 to number_or alone would turn that 0 back into 3.0.
double identify_retry_seconds(const Json& ship) {
    if (!ship.is_object() || !ship.contains("identify_retry_seconds")) return 3.0;
    return number_or(ship, "identify_retry_seconds", 0.0);
}

double identify_retry_interval(const Json& ship) {
    const double iv = number_or(ship, "identify_retry_interval", 1.0);
    // The floor keeps polls from following each other without a pause: 0.1 and -5 both become 0.2,
    // but a stored 0 has already become 1.0 in number_or.
    return iv <= 0.2 ? 0.2 : iv;
}

bool allow_guess_single_onsale(const Json& ship) { return switch_of(ship, "allow_guess_single_onsale", true); }
bool use_default_when_no_match(const Json& ship) { return switch_of(ship, "use_default_when_no_match", false); }
std::string default_content(const Json& ship) { return trimmed_text(member(ship, "default_content")); }
std::string paid_reply_text(const Json& ship) { return trimmed_text(member(ship, "paid_reply_text")); }
std::string mark_shipped_text(const Json& ship) { return trimmed_text(member(ship, "mark_shipped_text")); }
bool platform_confirm(const Json& ship) { return switch_of(ship, "platform_confirm", true); }

// Reads the value itself instead of through number_or, because a bad number must not throw here.
// An absent key or "abc" gives the default window, while 0, null and -5 give 0.0.
double platform_confirm_window_minutes(const Json& ship) {
    if (!ship.is_object() || !ship.contains("platform_confirm_window_minutes")) return SHIP_MATCH_WINDOW_MINUTES;
    const Json& v = ship.at("platform_confirm_window_minutes");
    if (!lenient::is_present(v)) return 0.0;
    const auto f = lenient::float_of(v);
    // A "nan" text is no window length either: the window stays on.
    if (!f || std::isnan(*f)) return SHIP_MATCH_WINDOW_MINUTES;
    return *f > 0 ? *f : 0.0;  // negatives turn the window off
}

bool hold_if_unconfirmed(const Json& ship) { return switch_of(ship, "hold_if_unconfirmed", false); }
// A stored 0 gives 48 hours, not none; the hold is switched off with hold_if_unconfirmed.
double unconfirmed_hold_hours(const Json& ship) { return number_or(ship, "unconfirmed_hold_hours", 48.0); }

bool feature_auto_ship(const Json& features) { return switch_of(features, "auto_ship", true); }
bool feature_paid_reply(const Json& features) { return switch_of(features, "paid_reply", true); }
bool feature_ship_to_chat(const Json& features) { return switch_of(features, "ship_to_chat", true); }

}  // namespace sh::ship
