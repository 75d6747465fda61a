/*
 * Summarises one item's stock without changing it: counts, a sample of the next keys to go and, on
 * request, the latest sales. stats loads the record under a StockHold, copies what it reports into
 * a new object and gives the record back before the hold ends.
 */
#include <filesystem>

#include "base/lenient.h"
#include "base/pyish.h"
#include "cardpool/cardpool.h"

namespace sh::cardpool {

namespace {

// `sample if sample > 0 else 0`, then used as a slice bound.
std::int64_t sample_count(const Json& sample) {
    if (sample.is_boolean()) return sample.get<bool>() ? 1 : 0;
    if (sample.is_number_integer()) return std::max<std::int64_t>(sample.get<std::int64_t>(), 0);
    if (sample.is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
    if (sample.is_number_float()) {
        // Written as a negation so that NaN also gives 0; 0.0 gives 0 and 1.5 throws.
        if (!(sample.get<double>() > 0)) return 0;
        throw TypeError("slice indices must be integers or None or have an __index__ method");
    }
    throw TypeError(std::string("'>' not supported between instances of '") + py_type_name(sample) + "' and 'int'");
}

}  // namespace

Json stats(const Json& item_id, bool mask, const Json& sample, bool with_used) {
    // Held to the end: the record goes back to the kept copy once read.
    const StockHold hold(stock_lock_file());
    Json d = load(item_id);
    // Both references point into d, so they are valid only until give_back moves it.
    const Json& keys = d["keys"];
    const Json& used = d["used"];

    const auto wanted = static_cast<std::uint64_t>(sample_count(sample));
    Json shown = Json::array();
    for (size_t i = 0; i < keys.size() && i < wanted; ++i)
        shown.push_back(mask ? mask_key(keys[i]) : lenient::host_text(keys[i]));

    std::error_code ec;
    Json out = Json::object();
    out["item_id"] = safe_item_id(item_id);
    out["left"] = keys.size();
    out["used"] = used.size();
    out["total"] = keys.size() + used.size();
    out["sample"] = std::move(shown);
    // Looks at the disk rather than the record, so an unreadable file can show as present with
    // nothing left.
    out["has_file"] = std::filesystem::is_regular_file(path_of(item_id), ec);
    out["empty"] = keys.empty() && used.empty();
    if (const auto c = d.find("corrupt"); c != d.end() && lenient::is_present(*c)) out["corrupt"] = true;
    if (with_used) {
        Json recent = Json::array();
        // At most 20 rows, newest first: with 25 sales, first is 5 and the loop runs from index 24
        // down to 5. The test compares before it decrements, so the unsigned index is not used
        // after passing zero.
        const size_t first = used.size() > 20 ? used.size() - 20 : 0;
        for (size_t i = used.size(); i-- > first;) {
            const Json& u = used[i];
            const std::string key = lenient::member_text_if_found(u, "key");
            Json row = Json::object();
            row["key"] = mask ? mask_key(key) : key;
            row["buyer"] = lenient::member_text_if_found(u, "buyer");
            row["ts"] = lenient::float_or_zero(u.contains("ts") ? u["ts"] : Json());
            recent.push_back(std::move(row));
        }
        out["used_list"] = std::move(recent);
    }
    give_back(item_id, std::move(d));
    return out;
}

}  // namespace sh::cardpool
