/*
 * Keeps a compiled rule list in step with a configured JSON value and matches texts against it.
 * match_full gets the value through refresh() from the store, while match_full_section compares
 * the caller's section itself; both hand a changed value to adopt() and then walk the snapshot
 * from compiled(). The remaining methods give copies of the gate's state for inspection.
 */
#include "reply_rules/reply_rules.h"

#include "base/clock.h"
#include "base/json_same.h"
#include "base/lenient.h"

namespace sh::rules {

ReplyRules::ReplyRules(std::shared_ptr<host::ConfigStore> store, WallClock wall_clock)
    : store_(std::move(store)), wall_clock_(std::move(wall_clock)), compiled_(std::make_shared<const RuleSet>()) {}

double ReplyRules::now() const { return wall_clock_ ? wall_clock_() : clock::wall(); }

std::shared_ptr<const Json> ReplyRules::built_from() const {
    // The returned pointer keeps the value alive for a comparison outside the lock, even if
    // adopt() replaces the member meanwhile.
    std::lock_guard lk(lock_);
    return built_from_;
}

void ReplyRules::adopt(const std::shared_ptr<const Json>& known, Json configured) {
    Json rules = lenient::is_present(configured) ? configured : Json::array();
    std::lock_guard lk(lock_);
    // Compares pointers, not contents: each adoption stores a new object, so a different pointer
    // means another thread got here first, and its result stands.
    if (built_from_ != known) return;  // rebuilt meanwhile from a read as recent as this one
    // A change that leaves the effective list the same, such as null becoming [], skips the
    // compiling and just updates built_from_ below.
    if (!signed_rules_ || !same_signature(*signed_rules_, rules)) {
        // Build everything first: a failure leaves the earlier set and signature as they were.
        std::string signature = rules_signature(rules);
        auto compiled = std::make_shared<const RuleSet>(compile_rules(rules));
        compiled_ = std::move(compiled);
        signed_rules_ = std::move(rules);
        signature_ = std::move(signature);
    }
    // Stored as configured, not as defaulted, because the next read is compared with the raw
    // value. When compiling throws, this line is not reached, so the next call sees a difference
    // again and repeats the error.
    built_from_ = std::make_shared<const Json>(std::move(configured));
}

void ReplyRules::refresh() {
    // The store compares the configured value with the one last built from
    // in place; only a changed value is copied out and signed.
    const auto known = built_from();
    // known is null before the first adoption. An empty result means the value is unchanged, and
    // the compiled set stays.
    auto configured = store_->member_unless_same("reply", "rules", known.get());
    if (configured) adopt(known, std::move(*configured));
}

std::optional<RuleMatch> ReplyRules::match_full(std::string_view text) {
    refresh();
    // The set is never changed in place, so walking it outside the lock is safe.
    const auto rules = compiled();
    // Tested after the refresh, so a malformed list throws even for an empty text.
    if (text.empty()) return std::nullopt;
    return match_rules(*rules, text);
}

std::optional<RuleMatch> ReplyRules::match_full_section(std::string_view text, const Json& reply_section) {
    // Stands in for a missing "rules" member or a section that is no object; adopt() turns it into
    // an empty list, so rules from an earlier section do not linger.
    static const Json absent;
    const Json* configured = &absent;
    if (reply_section.is_object())
        if (const auto it = reply_section.find("rules"); it != reply_section.end()) configured = &*it;
    const auto known = built_from();
    if (!known || !json_same(*known, *configured)) adopt(known, *configured);
    const auto rules = compiled();
    if (text.empty()) return std::nullopt;
    return match_rules(*rules, text);
}

std::optional<std::pair<std::string, std::string>> ReplyRules::match(std::string_view text) {
    auto hit = match_full(text);
    if (!hit) return std::nullopt;
    return std::make_pair(std::move(hit->payload), std::move(hit->name));
}

std::shared_ptr<const RuleSet> ReplyRules::compiled() const {
    std::lock_guard lk(lock_);
    return compiled_;
}

std::optional<std::string> ReplyRules::signature() const {
    std::lock_guard lk(lock_);
    if (!signed_rules_) return std::nullopt;
    return signature_;
}

std::vector<std::pair<std::string, double>> ReplyRules::cooldown_stamps() const {
    std::lock_guard lk(lock_);
    std::vector<std::pair<std::string, double>> out;
    out.reserve(cooldown_.size());
    cooldown_.each([&](const std::string& cid, double stamp) { out.emplace_back(cid, stamp); });
    return out;
}

std::vector<std::tuple<std::string, std::string, double>> ReplyRules::recent_stamps() const {
    std::lock_guard lk(lock_);
    std::vector<std::tuple<std::string, std::string, double>> out;
    out.reserve(recent_.size());
    recent_.each([&](const RecentKey& key, double stamp) { out.emplace_back(key.cid, key.text, stamp); });
    return out;
}

std::optional<double> ReplyRules::replay_until() const {
    // The flag tells "never opened" from a real time, which the initial 0.0 could not do.
    if (!replay_set_.load()) return std::nullopt;
    return replay_until_.load();
}

}  // namespace sh::rules
