// Item and order numbers of a trade push; the event stamps.
#include "shipper/order_events.h"

#include "base/clock.h"
#include "base/json.h"
#include "shipper/ship_constants.h"

namespace sh::ship {

namespace {

// Item and order numbers come from trying compiled patterns in order until one captures, while
// repeated events are recognised by a map of time stamps. The pattern lists are built on first use
// and only read afterwards. Each stamp method holds the lock for its whole body, except that check
// reads the clock first and passes it to check_at.
template <size_t N>
std::vector<Regex> compile_all(const std::array<std::string_view, N>& patterns) {
    std::vector<Regex> out;
    out.reserve(N);
    for (auto p : patterns) out.emplace_back(p);
    return out;
}

const std::vector<Regex>& order_id_patterns() {
    static const std::vector<Regex> compiled = compile_all(kOrderIdPatterns);
    return compiled;
}

std::optional<std::string> first_capture(const std::vector<Regex>& patterns, std::string_view text) {
    for (const auto& re : patterns) {
        try {
            if (auto m = re.search(text)) return std::string(m->group(1));
        } catch (const RegexMatchError&) {
            // a search that gives up finds nothing here; the next pattern is tried
        }
    }
    return std::nullopt;
}

}  // namespace

const std::vector<Regex>& item_id_patterns() {
    static const std::vector<Regex> compiled = compile_all(kItemIdPatterns);
    return compiled;
}

std::optional<std::string> find_item_id(std::string_view raw_text) {
    // A capture from the raw text wins, and the unescaped copy is built only after every pattern
    // has missed.
    if (auto id = first_capture(item_id_patterns(), raw_text)) return id;
    // item ids are often nested in JSON escaped into a string
    return first_capture(item_id_patterns(), unescape_quotes(raw_text));
}

std::optional<std::string> find_order_id(std::string_view raw_text) {
    return first_capture(order_id_patterns(), raw_text);
}

std::optional<double> EventStamps::check(std::string_view user_id, std::string_view sig, double window) {
    const double now = clock::wall();
    return check_at(now, user_id, sig, window);
}

std::optional<double> EventStamps::check_at(double now, std::string_view user_id, std::string_view sig, double window) {
    std::lock_guard guard(lock_);
    Key key{std::string(user_id), std::string(sig)};
    auto it = handled_.find(key);
    // A missing key counts as stamped at 0, so a first event is accepted only because now is far
    // larger than the window.
    const double last = it == handled_.end() ? 0.0 : it->second;
    // With a window of 3600 and a stamp at 10000, an event at 12000 returns 2000, and one at 13600
    // is accepted because the comparison is strict.
    if (now - last < window) return now - last;
    handled_[std::move(key)] = now;
    // Runs after the insertion, so the 2001st stamp triggers it. Stamps still inside this call's
    // window stay, so the map can remain above the limit.
    if (handled_.size() > kPruneAbove) {
        std::map<Key, double> kept;
        for (auto& [k, ts] : handled_)
            if (now - ts < window) kept.emplace(k, ts);
        handled_ = std::move(kept);
    }
    return std::nullopt;
}

// A nullopt here reserves nothing: another thread may stamp the same key before the caller reaches
// check_at.
std::optional<double> EventStamps::age_at(double now, std::string_view user_id, std::string_view sig,
                                          double window) const {
    std::lock_guard guard(lock_);
    const auto it = handled_.find(Key{std::string(user_id), std::string(sig)});
    const double last = it == handled_.end() ? 0.0 : it->second;
    if (now - last < window) return now - last;
    return std::nullopt;
}

std::map<EventStamps::Key, double> EventStamps::snapshot() const {
    std::lock_guard guard(lock_);
    return handled_;
}

// Stamps absent from the argument are forgotten, and an oversized map is not pruned until the next
// accepted event.
void EventStamps::replace(std::map<Key, double> stamps) {
    std::lock_guard guard(lock_);
    handled_ = std::move(stamps);
}

size_t EventStamps::size() const {
    std::lock_guard guard(lock_);
    return handled_.size();
}

}  // namespace sh::ship
