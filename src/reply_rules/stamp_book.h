#pragma once
// The gate's stamps: the last time of each key, found by key and dropped by
// age. The age order is kept beside the map, so dropping what has expired
// costs the expired entries alone, not a pass over all the young ones; a
// burst of thousands of conversations thus commits each reply in constant
// time, where a rebuilt map made the burst quadratic.
//
// Thread rule: none of its own; the owner's lock guards it.
#include <cstddef>
#include <map>
#include <unordered_map>
#include <utility>

namespace sh::rules {

template <typename Key, typename Hash = std::hash<Key>>
class StampBook {
public:
    // The key's stamp, or nullptr.
    const double* find(const Key& key) const {
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : &it->second.at;
    }

    // Sets the key's stamp to `now`, adding the key when it is new.
    void stamp(Key key, double now) {
        auto [it, added] = map_.try_emplace(std::move(key));
        if (!added) by_age_.erase(it->second.pos);
        it->second.at = now;
        it->second.pos = by_age_.emplace(now, &it->first);
    }

    // Keeps exactly the entries with now - stamp < keep. The kept ones are a
    // suffix of the age order (the difference only shrinks as the stamp
    // grows), so the walk stops at the first one kept.
    void keep_younger_than(double now, double keep) {
        while (!by_age_.empty()) {
            const auto oldest = by_age_.begin();
            if (now - oldest->first < keep) break;
            const auto entry = map_.find(*oldest->second);  // found before the key goes
            by_age_.erase(oldest);
            map_.erase(entry);
        }
    }

    size_t size() const { return map_.size(); }

    template <typename Fn>
    void each(Fn&& fn) const {
        for (const auto& [key, entry] : map_) fn(key, entry.at);
    }

private:
    using AgeOrder = std::multimap<double, const Key*>;
    struct Entry {
        double at = 0;
        typename AgeOrder::iterator pos;
    };
    // The age order points at the map's keys, which stay where they are
    // while the map holds them (its nodes never move).
    std::unordered_map<Key, Entry, Hash> map_;
    AgeOrder by_age_;
};

}  // namespace sh::rules
