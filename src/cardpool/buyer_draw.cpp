#include "cardpool/buyer_draw.h"

#include <mutex>

#include "base/clock.h"
#include "base/lenient.h"
#include "cardpool/card_draw.h"
#include "cardpool/cardpool.h"

namespace sh::cardpool {

namespace {

bool served_recently(const Json& used, const std::string& buyer, double now, double window) {
    // Newest entries stand at the end; a stock's whole record is walked only
    // when the buyer has no recent entry at all.
    for (auto it = used.rbegin(); it != used.rend(); ++it) {
        const Json& entry = *it;
        if (!entry.is_object()) continue;
        const auto b = entry.find("buyer");
        if (b == entry.end()) continue;
        // Texts compared in place: the whole record may be walked at every draw.
        if (b->is_string() ? b->get_ref<const std::string&>() != buyer : lenient::host_text(*b) != buyer) continue;
        const auto t = entry.find("ts");
        if (t == entry.end()) continue;
        const std::optional<double> ts = lenient::float_of(*t);
        if (ts && now - *ts < window) return true;
    }
    return false;
}

}  // namespace

Json pop_for_buyer(const Json& item_id, const Json& n, const std::string& buyer, const std::string& order,
                   double window) {
    if (buyer.empty()) return pop(item_id, n, buyer, order);
    const std::string safe_id = safe_item_id(item_id);
    const std::int64_t need = draw_count(n);
    Json out;
    {
        // One load for the check and the draw, the lock held across both.
        const StockHold hold(stock_lock_file());
        Json d = load(safe_id);
        if (served_recently(d["used"], buyer, clock::wall(), window)) {
            out = Json::object();
            out["ok"] = false;
            out["error"] = kBuyerRedrawRefusal;
            out["left"] = d["keys"].size();
            give_back(safe_id, std::move(d));
            return out;
        }
        out = draw_locked(d, safe_id, need, buyer, order);
    }
    log_draw(safe_id, out, need, buyer);
    return out;
}

}  // namespace sh::cardpool
