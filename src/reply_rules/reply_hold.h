#pragma once
// The gate's yes for one message, held until its answer is settled.
//
// Between the gate's check and the stamp of a sent answer lies the making of
// the answer, for the AI many seconds on another thread. Meanwhile the same
// text in the same conversation (a push replayed after a reconnect, or
// carried twice in one frame) must not pass the gate again: take() marks the
// pair pending beside the gate's stamps, and the mark lasts until the hold is
// committed (the answer went out: stamped), released (nothing went out), or
// its deadline has passed, so an answer that never comes does not silence
// that text for good. Destroying a hold that was not committed releases it,
// so every way out of the job lets the pair go.
//
// Thread rule: a hold belongs to one job at a time (movable, not copyable);
// the rules it marks guard themselves.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "reply_rules/reply_rules.h"

namespace sh::rules {

class ReplyHold {
public:
    // The gate's verdict for (cid, content) with the settings of
    // `reply_section`; on a yes, the hold on the pair for `seconds`.
    static std::pair<ReplyVerdict, ReplyHold> take(std::shared_ptr<ReplyRules> rules, std::string_view cid,
                                                   std::string_view content, const Json& reply_section, double seconds);

    ReplyHold() = default;
    ReplyHold(ReplyHold&& other) noexcept;
    ReplyHold& operator=(ReplyHold&& other) noexcept;
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;
    ~ReplyHold() { release(); }

    // Whether this hold still has its pair (neither committed nor released).
    explicit operator bool() const { return rules_ != nullptr; }

    // The deadline starts again from now (the answer's making has begun).
    void renew(double seconds);
    // Another arrival of the pair was let through after this hold expired,
    // or the pair was answered since it was taken.
    bool superseded() const;
    // The answer went out: the pair and its conversation are stamped with the
    // settings read at the gate, and the mark goes.
    void commit();
    // Nothing went out: the mark goes, nothing is stamped.
    void release() noexcept;

private:
    std::shared_ptr<ReplyRules> rules_;
    ReplyRules::RecentKey key_;
    std::uint64_t id_ = 0;
    double taken_at_ = 0;
    double dedupe_ = 0;
};

}  // namespace sh::rules
