#pragma once
// The automatic answer to a buyer's chat message: the automatic-reply
// switch, the black list and the per-conversation gate of the global rules,
// then the reply decision chain on what the client knows of the buyer's
// item. Answers that are not the AI's go out at once on the calling
// (connection) thread; AI answers are generated on the pool of four "ai-reply"
// workers, falling back once to the chain without AI when the AI gives
// nothing usable.
//
// Every answer is entered in the account's reply log before it is sent, and
// stamped in the reply rules and counted only once it went out, so a failed
// send never holds back the next identical message at the gate. From the
// gate's yes until then the message's pair is held (rules::ReplyHold): the
// same text in the same conversation arriving meanwhile is skipped as a
// repeat, and the AI is asked once.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "host/ai_agent.h"
#include "host/config_store.h"
#include "host/runtime_state.h"
#include "host/safety_filter.h"
#include "live_link/worker_pool.h"
#include "reply_rules/reply_hold.h"
#include "reply_rules/reply_rules.h"

namespace sh::live {

inline constexpr std::size_t kAiWorkers = 4;
inline constexpr const char* kAiThreadPrefix = "ai-reply";
// The deadline of a message's AI answer (seconds on the core's clock),
// counted from the gate's yes and again from the start of the AI call: the
// message's hold expires with it, so an AI that hangs or a queue stuck behind
// one never keeps the same text from being answered for good.
inline constexpr double kAiAnswerSeconds = 120.0;

// The reply log's type label of a decision's action; an action not in the
// table is logged as itself.
const Json&
reply_types();  // {"fixed": "商品方案", "talk": "商品话术", "ai": "ai", "keyword": "关键词", "default": "默认"}
std::string reply_type_label(std::string_view action);

// The gate's refusal as the log line shows it.
std::string skip_reason_label(std::string_view reason);

// What the pipeline needs of the client besides the host's services.
struct ReplyLink {
    // get_user_item of the buyer (nothing when no item is known).
    std::function<std::optional<Json>(const std::string& sender_id)> user_item;
    // The item's reply plan (for a context that carries none).
    std::function<Json(const Json& item_id)> item_plan;
    // Throw when the message cannot go out. `seller`: the seller the reply
    // was made for; it goes out only on that seller's connection.
    std::function<void(const std::string& cid, const std::string& to_user_id, const std::string& text,
                       const std::string& seller)>
        send_text;
    std::function<void(const std::string& cid, const std::string& to_user_id, const std::string& image,
                       const std::string& seller)>
        send_image;
    // The seller (marketplace user id) the client is logged in as now; null:
    // the login never changes.
    std::function<std::string()> seller;
    // Taken when an AI job is queued and held until it has run: whatever the
    // job reaches through the link stays alive meanwhile (may be null).
    std::function<std::shared_ptr<void>()> keep_alive;
};

struct ReplyServices {
    std::shared_ptr<host::ConfigStore> store;
    std::shared_ptr<host::RuntimeState> state;   // may be null: no log entry, no count
    std::shared_ptr<host::AiAgent> ai;           // null: the AI is never available
    std::shared_ptr<host::SafetyFilter> safety;  // null: nobody is black-listed
    std::shared_ptr<rules::ReplyRules> reply_rules;
};

class ReplyPipeline {
public:
    ReplyPipeline(ReplyServices services, ReplyLink link);
    // Stops the AI pools and waits for the jobs they hold.
    ~ReplyPipeline();
    ReplyPipeline(const ReplyPipeline&) = delete;
    ReplyPipeline& operator=(const ReplyPipeline&) = delete;

    // A reply is made for one seller, the login its message came to
    // (`seller`; none: the login now). Once the client is logged in as
    // another seller it is dropped with a log line: it would reach that
    // seller's buyer from the other seller's connection.

    // The entry, on the connection thread. Failures before the hand-over
    // (store, filter, rules, decision, a pool that refuses) reach the caller.
    void auto_reply(const std::string& cid, const std::string& sender_id, const std::string& content,
                    const std::optional<std::string>& seller = std::nullopt);
    // The body of one AI job. `hold`: the message's hold from the gate, when
    // it came through the entry (renewed when the AI is asked, committed by a
    // sent answer, released otherwise).
    void ai_reply(const std::string& cid, const std::string& sender_id, const std::string& content,
                  const Json& item = Json(), const Json& dec = Json(), rules::ReplyHold* hold = nullptr,
                  const std::optional<std::string>& seller = std::nullopt);
    // Sends one decision that is not the AI's; failures of the send are logged.
    void send_decision(const std::string& cid, const std::string& sender_id, const std::string& content,
                       const Json& item, const Json& dec, bool from_ai_fallback = false,
                       const Json* reply_cfg = nullptr,  // the message's reply section, when read already
                       rules::ReplyHold* hold = nullptr, const std::optional<std::string>& seller = std::nullopt);
    // The chain without AI and without any gate, for outside callers.
    void rule_or_default_reply(const std::string& cid, const std::string& sender_id, const std::string& content,
                               const std::optional<Json>& item = std::nullopt);

    // ---- the AI pool's life follows the client's start and stop
    // New jobs are refused; queued and running ones finish.
    void shutdown_ai_pool();
    // After a shutdown: a fresh pool of the same shape takes new jobs while
    // the old one finishes what it holds. No effect otherwise.
    void resume_ai_pool();
    std::shared_ptr<WorkerPool> ai_pool() const;
    // Waits until every pool is idle (tests, benchmarks).
    void wait_ai_idle() const;
    // The same, for at most `seconds` (real time) in all; true when idle.
    bool wait_ai_idle_for(double seconds) const;

private:
    Json plan_of(const Json& item) const;
    std::string seller_now() const;
    // Whether a reply made for `seller` may still go out; logs the drop.
    bool still_for(const std::string& seller, const std::string& cid) const;
    // After a send that did not fail: the stamp (through the hold when there
    // is one), then the count; each failure is a warning of its own.
    void settle_sent(const std::string& cid, const std::string& content, const Json* reply_cfg, rules::ReplyHold* hold);
    void count_reply();
    void add_reply_log(const std::string& sender_id, const std::string& cid, const std::string& type,
                       const std::string& rule, const std::string& content, const std::string& reply, const Json& item);
    static std::shared_ptr<WorkerPool> new_pool();

    ReplyServices services_;
    ReplyLink link_;
    std::mutex counter_mutex_;  // one read-and-write of replies_sent at a time
    mutable std::mutex pool_mutex_;
    std::shared_ptr<WorkerPool> pool_;
    std::vector<std::shared_ptr<WorkerPool>> retired_;  // shut down, maybe still finishing jobs
};

}  // namespace sh::live
