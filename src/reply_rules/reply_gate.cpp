// The per-conversation reply gate: cooldown, de-duplication and the replay
// window after a reconnect. Two phases: check_reply only looks; commit_reply
// stamps, and is called only once a reply has actually left, so that a slot
// is never taken by a reply that was not sent. Between the two a ReplyHold
// (reply_hold.h) marks the pair pending, and the check refuses a pending pair
// as it refuses a repeated one.
#include <algorithm>
#include <functional>

#include "base/lenient.h"
#include "base/pyish.h"
#include "reply_rules/reply_rules.h"

namespace sh::rules {

namespace {

const Json& setting(const Json& reply, const char* key) {
    static const Json absent;
    if (!reply.is_object()) return absent;
    const auto it = reply.find(key);
    return it != reply.end() ? *it : absent;
}

struct GateSettings {
    double cooldown, dedupe, replay;
};

GateSettings settings_of(const Json& reply) {
    return {ReplyRules::secs(setting(reply, "cooldown_seconds"), 1.5),
            ReplyRules::secs(setting(reply, "dedupe_seconds"), 8.0),
            ReplyRules::secs(setting(reply, "replay_dedupe_seconds"), 60.0)};
}

GateSettings read_settings(host::ConfigStore& store) {
    // One read of the section; its rule list is not copied for three numbers.
    return settings_of(store.section_members("reply", {"cooldown_seconds", "dedupe_seconds", "replay_dedupe_seconds"}));
}

double dedupe_of(const Json& reply) { return ReplyRules::secs(setting(reply, "dedupe_seconds"), 8.0); }

}  // namespace

size_t ReplyRules::RecentKeyHash::operator()(const RecentKey& k) const noexcept {
    const size_t a = std::hash<std::string>{}(k.cid);
    const size_t b = std::hash<std::string>{}(k.text);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

double ReplyRules::secs(const Json& value, double default_value) {
    std::optional<double> v;
    if (value.is_binary() && !is_big_integer(value)) {
        // bytes read as ASCII text; anything else in them is no number
        const auto& b = value.get_binary();
        if (std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c < 0x80; }))
            v = py_float_from_text(std::string(b.begin(), b.end()));
    } else {
        v = lenient::float_of(value);
    }
    if (!v || !(*v >= 0)) return default_value;  // NaN fails the test too
    return *v;
}

ReplyVerdict ReplyRules::check_reply(std::string_view cid, std::string_view content) {
    const double now = this->now();
    const GateSettings s = read_settings(*store_);
    return check_with(now, cid, content, s.cooldown, s.dedupe, s.replay);
}

ReplyVerdict ReplyRules::check_reply_section(std::string_view cid, std::string_view content,
                                             const Json& reply_section) {
    const GateSettings s = settings_of(reply_section);
    return check_with(this->now(), cid, content, s.cooldown, s.dedupe, s.replay);
}

ReplyVerdict ReplyRules::check_with(double now, std::string_view cid, std::string_view content, double cooldown,
                                    double dedupe, double replay) {
    const RecentKey key{std::string(cid), std::string(py_strip(content))};
    std::lock_guard lk(lock_);
    return verdict_locked(now, key, cooldown, dedupe, replay);
}

ReplyVerdict ReplyRules::verdict_locked(double now, const RecentKey& key, double cooldown, double dedupe,
                                        double replay) const {
    const double* last = cooldown_.find(key.cid);
    const double gap = now - (last ? *last : 0.0);
    // Checked first: a message both too soon and repeated is reported as "cool".
    if (gap < cooldown) return {false, "cool", cooldown - gap};

    const bool in_replay = now < replay_until_.load();
    const char* repeated = in_replay ? "replay" : "dup";
    const double window = in_replay ? replay : dedupe;
    const double* seen = recent_.find(key);
    const double gap2 = now - (seen ? *seen : 0.0);
    if (gap2 < window) return {false, repeated, window - gap2};
    // The same text whose answer is still being made is a repeat as well.
    if (const auto it = pending_.find(key); it != pending_.end() && now < it->second.until)
        return {false, repeated, it->second.until - now};
    return {true, "", 0.0};
}

void ReplyRules::commit_reply(std::string_view cid, std::string_view content) {
    const double now = this->now();
    commit_with(now, cid, content, dedupe_of(store_->section_members("reply", {"dedupe_seconds"})));
}

void ReplyRules::commit_reply_section(std::string_view cid, std::string_view content, const Json& reply_section) {
    commit_with(this->now(), cid, content, dedupe_of(reply_section));
}

void ReplyRules::commit_with(double now, std::string_view cid, std::string_view content, double dedupe) {
    RecentKey key{std::string(cid), std::string(py_strip(content))};
    std::lock_guard lk(lock_);
    stamp_locked(now, std::move(key), dedupe);
}

void ReplyRules::stamp_locked(double now, RecentKey key, double dedupe) {
    cooldown_.stamp(key.cid, now);
    recent_.stamp(std::move(key), now);
    // The maps shrink only here; the pruning looks at the short window alone.
    if (recent_.size() > kPruneAbove) recent_.keep_younger_than(now, 2 * std::max(dedupe, kRecentKeepFloor));
    if (cooldown_.size() > kPruneAbove) cooldown_.keep_younger_than(now, kCooldownKeepSeconds);
}

// ---- pending marks: one per pair whose answer is being made, each with its
// own id, so a hold that outlived its mark never drops a newer one.

ReplyVerdict ReplyRules::check_and_mark(std::string_view cid, std::string_view content, const Json& reply_section,
                                        double hold_seconds, MarkTaken& taken) {
    const GateSettings s = settings_of(reply_section);
    const double now = this->now();
    RecentKey key{std::string(cid), std::string(py_strip(content))};
    std::lock_guard lk(lock_);
    ReplyVerdict v = verdict_locked(now, key, s.cooldown, s.dedupe, s.replay);
    if (!v.ok) return v;
    if (pending_.size() > kPruneAbove)
        std::erase_if(pending_, [now](const auto& kv) { return now >= kv.second.until; });
    taken = MarkTaken{++next_mark_, now, s.dedupe};
    pending_[std::move(key)] = PendingMark{taken.id, now + hold_seconds};
    return v;
}

void ReplyRules::renew_mark(const RecentKey& key, std::uint64_t id, double seconds) {
    const double now = this->now();
    std::lock_guard lk(lock_);
    if (const auto it = pending_.find(key); it != pending_.end() && it->second.id == id)
        it->second.until = now + seconds;
}

void ReplyRules::drop_mark(const RecentKey& key, std::uint64_t id) {
    std::lock_guard lk(lock_);
    if (const auto it = pending_.find(key); it != pending_.end() && it->second.id == id) pending_.erase(it);
}

void ReplyRules::commit_mark(RecentKey key, std::uint64_t id, double dedupe) {
    const double now = this->now();
    std::lock_guard lk(lock_);
    if (const auto it = pending_.find(key); it != pending_.end() && it->second.id == id) pending_.erase(it);
    stamp_locked(now, std::move(key), dedupe);
}

bool ReplyRules::mark_superseded(const RecentKey& key, std::uint64_t id, double taken_at) const {
    std::lock_guard lk(lock_);
    if (const auto it = pending_.find(key); it != pending_.end() && it->second.id != id) return true;
    const double* seen = recent_.find(key);
    return seen && *seen >= taken_at;
}

std::size_t ReplyRules::pending() const {
    const double now = this->now();
    std::lock_guard lk(lock_);
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [now](const auto& kv) { return now < kv.second.until; }));
}

void ReplyRules::open_replay_window(const Json& seconds) {
    const double span = secs(seconds, 0.0);
    if (span <= 0) return;
    std::lock_guard lk(lock_);
    const double until = now() + span;
    // The deadline only ever moves later.
    if (until > replay_until_.load()) replay_until_.store(until);
    replay_set_.store(true);
}

double ReplyRules::replay_window_left() const { return std::max(0.0, replay_until_.load() - now()); }

bool ReplyRules::should_reply(std::string_view cid, std::string_view content) {
    const bool ok = check_reply(cid, content).ok;
    if (ok) commit_reply(cid, content);
    return ok;
}

}  // namespace sh::rules
