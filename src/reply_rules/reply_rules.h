#pragma once
// One account's global reply rules and its per-conversation reply gate.
//
// The account's live messaging client owns one and drives it in this order:
// open_replay_window after each connection opens, check_reply before it
// chooses a reply, match_full inside the reply decision, commit_reply only
// after a reply has really been sent. Every method is safe on any thread.
//
// One plain (non-re-entrant) lock guards the compiled rules, their signature,
// the gate's stamps and its pending marks. It is never held across a store
// call: the store is a host service (its adapter takes the GIL), so
// match_full and the gate read it first and take the lock after. A caller that has just read the "reply"
// section hands it over instead (the *_section forms), and the store is not
// asked again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "host/config_store.h"
#include "reply_rules/rule_set.h"
#include "reply_rules/stamp_book.h"

namespace sh::rules {

class ReplyHold;  // reply_hold.h

// check_reply's answer. reason: "" when ok, else "cool", "dup" or "replay";
// wait_seconds: 0.0 when ok, else the (unrounded) seconds until it would pass.
struct ReplyVerdict {
    bool ok = true;
    std::string reason;
    double wait_seconds = 0.0;
};

class ReplyRules {
public:
    // Epoch seconds; the core's wall clock unless a caller supplies its own.
    using WallClock = std::function<double()>;

    // Reads no configuration yet.
    explicit ReplyRules(std::shared_ptr<host::ConfigStore> store, WallClock wall_clock = {});
    ReplyRules(const ReplyRules&) = delete;
    ReplyRules& operator=(const ReplyRules&) = delete;

    const std::shared_ptr<host::ConfigStore>& store() const { return store_; }

    // ---- rule set and matching ----
    // The first enabled rule that hits, or nothing. The rules are rebuilt
    // first when the configured list has changed; a malformed list, or a
    // failing store, throws (RulesFormatError, HostError, JsonError) on every
    // call until it is corrected.
    std::optional<RuleMatch> match_full(std::string_view text);
    // The same with the rules of a "reply" section the caller has just read.
    std::optional<RuleMatch> match_full_section(std::string_view text, const Json& reply_section);
    // (payload, name) of match_full's hit.
    std::optional<std::pair<std::string, std::string>> match(std::string_view text);
    // Rebuilds when the list has changed (takes the lock).
    void refresh();
    static std::string rules_signature(const Json& rules) { return sh::rules::rules_signature(rules); }

    // ---- reply gate ----
    ReplyVerdict check_reply(std::string_view cid, std::string_view content);
    void commit_reply(std::string_view cid, std::string_view content);
    // The same with the settings of a "reply" section the caller has just read.
    ReplyVerdict check_reply_section(std::string_view cid, std::string_view content, const Json& reply_section);
    void commit_reply_section(std::string_view cid, std::string_view content, const Json& reply_section);
    // Opens or extends the replay window; `seconds` is read leniently (secs
    // with 0.0), and nothing happens unless it comes out positive.
    void open_replay_window(const Json& seconds = Json(120.0));
    double replay_window_left() const;
    // check_reply, then commit_reply when allowed (two separate steps).
    bool should_reply(std::string_view cid, std::string_view content);
    // A seconds value read as the host's float() would; a value that does not
    // convert, is negative or is NaN gives `default_value`.
    static double secs(const Json& value, double default_value);

    // ---- answers in the making (ReplyHold) ----
    // A pair the gate let through and whose answer is still being made is
    // refused like a duplicate until its hold is committed, released or has
    // expired; pending() counts the live holds.
    std::size_t pending() const;

    // ---- inspection ----
    std::shared_ptr<const RuleSet> compiled() const;
    std::optional<std::string> signature() const;  // nothing before the first successful rebuild
    std::vector<std::pair<std::string, double>> cooldown_stamps() const;
    std::vector<std::tuple<std::string, std::string, double>> recent_stamps() const;
    std::optional<double> replay_until() const;  // nothing until a window was opened

    // Pruning bounds of the gate's maps.
    static constexpr size_t kPruneAbove = 2000;
    static constexpr double kCooldownKeepSeconds = 3600.0;
    static constexpr double kRecentKeepFloor = 60.0;

private:
    struct RecentKey {
        std::string cid;
        std::string text;
        bool operator==(const RecentKey&) const = default;
    };
    struct RecentKeyHash {
        size_t operator()(const RecentKey& k) const noexcept;
    };

    friend class ReplyHold;
    struct PendingMark {
        std::uint64_t id = 0;
        double until = 0;
    };
    // The verdict under the lock, pending marks included.
    ReplyVerdict verdict_locked(double now, const RecentKey& key, double cooldown, double dedupe, double replay) const;
    void stamp_locked(double now, RecentKey key, double dedupe);
    // The mark a yes of check_and_mark placed.
    struct MarkTaken {
        std::uint64_t id = 0;
        double at = 0;      // when it was taken
        double dedupe = 0;  // the section's dedupe_seconds, for the stamp
    };
    // On a yes, marks the pair pending for `hold_seconds` and fills `taken`.
    ReplyVerdict check_and_mark(std::string_view cid, std::string_view content, const Json& reply_section,
                                double hold_seconds, MarkTaken& taken);
    void renew_mark(const RecentKey& key, std::uint64_t id, double seconds);
    void drop_mark(const RecentKey& key, std::uint64_t id);
    void commit_mark(RecentKey key, std::uint64_t id, double dedupe);
    bool mark_superseded(const RecentKey& key, std::uint64_t id, double taken_at) const;

    // Rebuilds from a `rules` member read while `known` was the one built
    // from, unless another call has rebuilt meanwhile.
    void adopt(const std::shared_ptr<const Json>& known, Json configured);
    std::shared_ptr<const Json> built_from() const;
    ReplyVerdict check_with(double now, std::string_view cid, std::string_view content, double cooldown, double dedupe,
                            double replay);
    void commit_with(double now, std::string_view cid, std::string_view content, double dedupe);
    double now() const;

    std::shared_ptr<host::ConfigStore> store_;
    WallClock wall_clock_;

    mutable std::mutex lock_;
    std::shared_ptr<const RuleSet> compiled_;
    std::optional<Json> signed_rules_;        // the rules value of the last successful rebuild
    std::shared_ptr<const Json> built_from_;  // the configured `rules` member that gave it (before defaulting)
    std::string signature_;
    StampBook<std::string> cooldown_;
    StampBook<RecentKey, RecentKeyHash> recent_;
    std::unordered_map<RecentKey, PendingMark, RecentKeyHash> pending_;
    std::uint64_t next_mark_ = 0;
    // Written under the lock, read without it: one value, always whole.
    std::atomic<double> replay_until_{0.0};
    std::atomic<bool> replay_set_{false};
};

}  // namespace sh::rules
