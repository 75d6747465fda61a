/*
 * Fills the placeholders of a delivery text with the key, item, buyer, unit count and current
 * local time. Both public functions bring their values into text form and pass them to render,
 * which applies one table of placeholders, several of them aliases for the same value. The loose
 * variant accepts JSON values and turns falsy ones into empty text, which leaves their
 * placeholders standing.
 */
#include "shipper/render_vars.h"

#include <ctime>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/lenient.h"
#include "cardpool/card_values.h"

namespace sh::ship {

namespace {

// Copies into a new string in one pass, so inserted text is not searched again for the same
// placeholder and a value containing it cannot loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern matches without advancing, so the loop would never end.
    if (from.empty()) return;
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    // A match always moves start past 0, so 0 here means nothing was found and the text stays
    // untouched.
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Local date and date-with-time of one clock reading.
std::pair<std::string, std::string> local_stamps() {
    // One reading serves both results, so date and time cannot fall on different sides of
    // midnight.
    const auto now = static_cast<std::time_t>(clock::wall());
    ::tzset();  // a TZ changed since the last call applies now
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char date[32], stamp[48];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm);
    return {date, stamp};
}

// Values already in text form; an empty one leaves its placeholders alone.
std::string render(std::string text, const std::string& key, const std::string& item_id, const std::string& buyer,
                   const std::string& item_name, const std::string& units) {
    const auto [date, stamp] = local_stamps();
    const std::pair<std::string_view, const std::string*> pairs[] = {
        {"{卡密}", &key},       {"{key}", &key},          {"{商品ID}", &item_id},      {"{item_id}", &item_id},
        {"{itemId}", &item_id}, {"{商品名}", &item_name}, {"{item_name}", &item_name}, {"{买家}", &buyer},
        {"{buyer}", &buyer},    {"{数量}", &units},       {"{units}", &units},         {"{日期}", &date},
        {"{时间}", &stamp},
    };
    // Each replacement works on the result of the previous ones, so the table's order matters when
    // a value itself contains placeholder text.
    for (const auto& [placeholder, value] : pairs)
        if (!value->empty()) replace_all(text, placeholder, *value);
    return text;
}

std::string text_if_truthy(const Json& v) { return lenient::is_present(v) ? lenient::host_text(v) : std::string(); }

}  // namespace

std::string render_vars(std::string_view text, const RenderValues& v) {
    // The count's text is never empty, so its placeholders are always filled, with "0" for zero
    // units.
    return render(std::string(text), v.key, v.item_id, v.buyer, v.item_name, std::to_string(v.units));
}

std::string render_vars_loose(const Json& text, const Json& key, const Json& item_id, const Json& buyer,
                              const Json& item_name, const Json& units) {
    // Units skip text_if_truthy, which could yield an empty text and leave the placeholder in
    // place.
    const std::string units_text = std::to_string(lenient::host_int(units));
    return render(text_if_truthy(text), text_if_truthy(key), text_if_truthy(item_id), text_if_truthy(buyer),
                  text_if_truthy(item_name), units_text);
}

}  // namespace sh::ship
