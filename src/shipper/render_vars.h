#pragma once
// The placeholders of delivery templates, filled in one fixed order over the
// text as already replaced (so a value that itself holds a later placeholder
// is expanded too - a card key holding "{日期}" shows the date):
//   "{卡密}" "{key}"                      the card key
//   "{商品ID}" "{item_id}" "{itemId}"     the item id
//   "{商品名}" "{item_name}"              the item name
//   "{买家}" "{buyer}"                    the buyer as the caller names it
//   "{数量}" "{units}"                    the units, decimal (always replaced)
//   "{日期}"                              local date, %Y-%m-%d
//   "{时间}"                              local date and time, %Y-%m-%d %H:%M
// A placeholder whose value is empty stays as written, and so does any other
// text in braces: the buyer sees "{买家}" rather than lose content.
// The date and time come from the core's clock, read once per call, in the
// local time zone (TZ). Keeps no state; safe from any thread.
//
// The shipper module's `_render_vars(text, *, key, item_id, buyer, item_name,
// units)` is render_vars_loose over its arguments as given.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::ship {

struct RenderValues {
    std::string key;
    std::string item_id;
    std::string buyer;
    std::string item_name;
    std::int64_t units = 1;
};

std::string render_vars(std::string_view text, const RenderValues& values);

// The host's loose arguments: `text` falsy gives ""; key, item id, buyer and
// item name replace their placeholders when truthy, by their text form;
// `units` is read as the host's int() (cardpool::TypeError or
// std::invalid_argument when it cannot be).
std::string render_vars_loose(const Json& text, const Json& key = "", const Json& item_id = "", const Json& buyer = "",
                              const Json& item_name = "", const Json& units = 1);

}  // namespace sh::ship
