#pragma once
// The per-item shipping-mode ledger, ship.item_modes of the configuration:
// the seller's declaration that an item ships by hand ("manual"), should ship
// automatically ("auto"), or neither. An enabled shipping rule wins over any
// declaration. Entries are never removed (the store cannot delete a key):
// clearing writes an empty mode, which reads like no entry.
//
// Every reader takes the `ship` section as a record and never fails on plain
// values; the configuration is read anew by the caller on every use.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/lenient.h"
#include "host/config_store.h"

namespace sh::ship_book {

inline constexpr std::string_view kModeManual = "manual";
inline constexpr std::string_view kModeAuto = "auto";
// The modes set_mode accepts, in order; the empty one clears the declaration.
inline constexpr std::string_view kModes[] = {kModeManual, kModeAuto, ""};
// 6 to 20 decimal digits of any script, the whole (trimmed) id.
inline constexpr std::string_view kItemIdPattern = R"(^\d{6,20}$)";

bool valid_item_id(const Json& item_id);
// The `ship` section, or an empty record when the store fails or answers
// something else: a failing reminder must not disturb shipping.
Json ship_cfg(host::ConfigStore& store);
// Valid item ids of the enabled rules (an absent `enabled` counts as set).
std::set<std::string> rule_item_ids(const Json& ship_cfg);
bool has_rule(const Json& ship_cfg, const Json& item_id);
// ship.item_modes when it is a record, else an empty record.
Json modes_of(const Json& ship_cfg);
// "manual", "auto" or "" (any other stored text reads as no declaration).
std::string mode_of(const Json& ship_cfg, const Json& item_id);

// Declares (or clears, with an empty mode) an item's mode and writes the
// whole map back through the store. Empty title/account_id/note keep the
// stored ones. Calls are serialised inside the process, so two overlapping
// declarations never lose an entry. Throws std::invalid_argument for a bad id
// or mode (nothing is read or written); a failure of the store, its read
// included, passes through (nothing is written after a failed read).
// Returns item_id, mode and the whole map as sent.
Json set_mode(host::ConfigStore& store, const Json& item_id, const Json& mode, const Json& title = "",
              const Json& account_id = "", const Json& note = "");

}  // namespace sh::ship_book
