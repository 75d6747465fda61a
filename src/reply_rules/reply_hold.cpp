/*
 * Turns a yes from the rules' gate into a movable claim on one conversation and text. A non-null
 * rules_ is the sign of a live claim: take() sets it on a yes, and commit(), release() and a move
 * clear it, after which the other calls do nothing. The id from check_and_mark goes along with the
 * key, so the rules can tell this claim from a later one on the same pair.
 */
#include "reply_rules/reply_hold.h"

#include "base/background.h"
#include "base/pyish.h"

namespace sh::rules {

std::pair<ReplyVerdict, ReplyHold> ReplyHold::take(std::shared_ptr<ReplyRules> rules, std::string_view cid,
                                                   std::string_view content, const Json& reply_section,
                                                   double seconds) {
    ReplyHold hold;
    ReplyRules::MarkTaken taken;
    ReplyVerdict verdict = rules->check_and_mark(cid, content, reply_section, seconds, taken);
    if (verdict.ok) {
        // The text is trimmed, so "hi" and " hi " give the same key.
        hold.key_ = ReplyRules::RecentKey{std::string(cid), std::string(py_strip(content))};
        hold.id_ = taken.id;
        hold.taken_at_ = taken.at;
        hold.dedupe_ = taken.dedupe;
        hold.rules_ = std::move(rules);
    }
    return {std::move(verdict), std::move(hold)};
}

ReplyHold::ReplyHold(ReplyHold&& other) noexcept
    : rules_(std::move(other.rules_)),
      key_(std::move(other.key_)),
      id_(other.id_),
      taken_at_(other.taken_at_),
      dedupe_(other.dedupe_) {
    other.rules_.reset();
}

ReplyHold& ReplyHold::operator=(ReplyHold&& other) noexcept {
    if (this != &other) {
        // The mark held so far is dropped first; overwritten, it would block its pair until the
        // deadline.
        release();
        rules_ = std::move(other.rules_);
        other.rules_.reset();
        key_ = std::move(other.key_);
        id_ = other.id_;
        taken_at_ = other.taken_at_;
        dedupe_ = other.dedupe_;
    }
    return *this;
}

void ReplyHold::renew(double seconds) {
    if (rules_) rules_->renew_mark(key_, id_, seconds);
}

bool ReplyHold::superseded() const { return rules_ && rules_->mark_superseded(key_, id_, taken_at_); }

void ReplyHold::commit() {
    if (!rules_) return;
    // Emptied before the call, so if commit_mark throws, the destructor does not drop the mark as
    // unanswered.
    const auto rules = std::move(rules_);
    rules_.reset();
    rules->commit_mark(std::move(key_), id_, dedupe_);
}

void ReplyHold::release() noexcept {
    if (!rules_) return;
    const auto rules = std::move(rules_);
    rules_.reset();
    // Only a failing lock could throw here; the mark then expires by itself.
    bg::run_quietly([&] { rules->drop_mark(key_, id_); });
}

}  // namespace sh::rules
