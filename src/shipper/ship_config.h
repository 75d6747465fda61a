#pragma once
// Readers of the shipping settings: one per use of a key of the sections
// "ship" and "features", each with its default and its interpretation. They
// take the section as fetched by the caller (the store hands out a copy at
// every read, so an edit applies from the next use on).
//
// Interpretations: a switch is the host's truth test; a number is read as the
// host's float() reads it; a text is the value's text, trimmed, none giving
// the empty text. A number that cannot be read throws ConfigValueError,
// except the confirmation window, which falls back to its default.
//
// Threads: pure functions.
#include <stdexcept>
#include <string>

#include "base/json.h"

namespace sh::ship {

// A numeric setting holds something that is no number. what() is the text
// the host's float() would raise with (the host's ValueError).
struct ConfigValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The value was of the wrong kind for a number (a list, a map): the host's
// TypeError. Caught as a ConfigValueError by the core.
struct ConfigTypeError : ConfigValueError {
    using ConfigValueError::ConfigValueError;
};

// ship.rules: the list of ShipRule records; anything but a list gives none.
Json ship_rules(const Json& ship);
// Seconds of the identification wait; a value failing the truth test gives 0.
double identify_retry_seconds(const Json& ship);
// Seconds between two polls: falsy gives 1.0; not above 0.2 becomes 0.2.
double identify_retry_interval(const Json& ship);
bool allow_guess_single_onsale(const Json& ship);  // default on
bool use_default_when_no_match(const Json& ship);  // default off
std::string default_content(const Json& ship);
std::string paid_reply_text(const Json& ship);
std::string mark_shipped_text(const Json& ship);
bool platform_confirm(const Json& ship);  // default on
// Minutes of the payment-time window: falsy or negative gives 0 (no window),
// a value that is no number (a "nan" text too) gives SHIP_MATCH_WINDOW_MINUTES.
// The one reader of the setting: the order resolution takes its window here.
double platform_confirm_window_minutes(const Json& ship);
bool hold_if_unconfirmed(const Json& ship);  // default off
// Hours of the hold; a value failing the truth test gives 48.
double unconfirmed_hold_hours(const Json& ship);

// Section "features": all three default on.
bool feature_auto_ship(const Json& features);
bool feature_paid_reply(const Json& features);
bool feature_ship_to_chat(const Json& features);

// The value as the host's str() of it, trimmed; null gives "".
std::string trimmed_text(const Json& value);
// float(value) as the host converts it; throws ConfigValueError.
double host_float(const Json& value);

}  // namespace sh::ship
