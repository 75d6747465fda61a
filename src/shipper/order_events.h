#pragma once
// What the shipper reads from a trade push, and the de-duplication of
// repeated pushes.
//
// find_item_id / find_order_id: pure; the compiled patterns are shared and
// may be searched from any thread.
//
// EventStamps: the map (conversation number, signature) -> epoch seconds of
// the last accepted event, behind one plain lock that guards nothing else.
// The time is read before the lock is taken, and nothing else is done under it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.h"

namespace sh::ship {

// The item id of a push: the four item-id patterns in order on the raw text,
// then again on the text with every \" unescaped; the first capture found.
std::optional<std::string> find_item_id(std::string_view raw_text);
// The order number of a push: the three order patterns in order, one pass
// over the raw text only.
std::optional<std::string> find_order_id(std::string_view raw_text);
// The compiled item-id patterns, in their order.
const std::vector<Regex>& item_id_patterns();

class EventStamps {
public:
    using Key = std::pair<std::string, std::string>;  // (conversation number, signature)
    static constexpr double kWindow = 3600.0;
    static constexpr size_t kPruneAbove = 2000;

    // nullopt when the event is accepted (and now stamped); otherwise the
    // seconds since the accepted event it repeats (the stamp does not move).
    std::optional<double> check(std::string_view user_id, std::string_view sig, double window = kWindow);
    // As check(), with `now` given (the caller read the clock).
    std::optional<double> check_at(double now, std::string_view user_id, std::string_view sig, double window);
    // The same answer, stamping nothing.
    std::optional<double> age_at(double now, std::string_view user_id, std::string_view sig, double window) const;

    std::map<Key, double> snapshot() const;
    void replace(std::map<Key, double> stamps);
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::map<Key, double> handled_;
};

}  // namespace sh::ship
