/*
 * Carries a buyer's message from the gate to a sent reply. auto_reply has plans::decide choose the
 * answer: a decision for the AI becomes a pool job running ai_reply, the others go straight to
 * send_decision, which ai_reply also uses when the AI gives nothing usable. Both write the reply
 * log, send, then call settle_sent. A ReplyHold travels along and is committed only after a send.
 * rule_or_default_reply enters the same chain without a gate or hold. pool_mutex_ guards pool_ and
 * retired_, and waiting for workers happens outside it.
 */
#include "live_link/reply_pipeline.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "item_plans/ai_context.h"
#include "item_plans/clip.h"
#include "item_plans/decision.h"
#include "item_plans/plan.h"
#include "live_link/notice_texts.h"
#include "live_link/rule_match.h"

namespace sh::live {

namespace {

// A decision's field as text, `dflt` when it is missing or empty.
std::string field_text(const Json& dec, const char* key, const char* dflt) {
    const Json& v = lenient::member_or_null(dec, key);
    return lenient::is_present(v) ? lenient::text_or_empty(v) : std::string(dflt);
}

std::string item_id_of(const Json& item) { return lenient::text_or_empty(lenient::member_or_null(item, "item_id")); }

// Lets the default Json() arguments of ai_reply and send_decision be read by key like an empty
// record.
Json as_record(const Json& v) { return v.is_null() ? Json::object() : v; }

std::string error_text(const std::exception& e) {
    // An AI error is shown with the text it carries; other exceptions go through the host's
    // shown_error.
    if (const auto* ai = dynamic_cast<const host::AiAgentError*>(&e)) return ai->text;
    return host::shown_error(e);
}

}  // namespace

const Json& reply_types() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const Json table = [] {
        Json t = Json::object();
        t["fixed"] = "商品方案";
        t["talk"] = "商品话术";
        t["ai"] = "ai";
        t["keyword"] = "关键词";
        t["default"] = "默认";
        return t;
    }();
    return table;
}

std::string reply_type_label(std::string_view action) {
    const Json& table = reply_types();
    const auto it = table.find(std::string(action));
    return it == table.end() ? std::string(action) : it->get<std::string>();
}

std::string skip_reason_label(std::string_view reason) {
    if (reason == "cool") return "同一会话两条回复挨太近";
    if (reason == "dup") return "这句话刚回过（同一内容重复问）";
    if (reason == "replay") return "重连后重放的历史消息";
    return "冷却/去重";
}

ReplyPipeline::ReplyPipeline(ReplyServices services, ReplyLink link)
    : services_(std::move(services)), link_(std::move(link)), pool_(new_pool()) {}

ReplyPipeline::~ReplyPipeline() {
    std::shared_ptr<WorkerPool> pool;
    std::vector<std::shared_ptr<WorkerPool>> retired;
    {
        std::lock_guard lk(pool_mutex_);
        // The pools are taken out under the lock but stopped and destroyed after it, so a long
        // wait for workers does not block pool_mutex_.
        pool.swap(pool_);
        retired.swap(retired_);
    }
    // Only the current pool needs stopping: resume_ai_pool moves a pool to retired_ only once it
    // was shut down.
    if (pool) pool->shutdown();
    // The pools' destructors wait for their workers: jobs use this object.
    pool.reset();
    retired.clear();
}

std::shared_ptr<WorkerPool> ReplyPipeline::new_pool() {
    return std::make_shared<WorkerPool>(kAiWorkers, kAiThreadPrefix, "AI 回复任务失败: ");
}

void ReplyPipeline::shutdown_ai_pool() {
    // pool_ goes on pointing at the stopped pool. It refuses jobs from now on, and resume_ai_pool
    // tells by its state that a fresh one is due.
    if (auto pool = ai_pool()) pool->shutdown();
}

void ReplyPipeline::resume_ai_pool() {
    std::vector<std::shared_ptr<WorkerPool>> finished;
    {
        std::lock_guard lk(pool_mutex_);
        // A pool that still takes jobs is kept, so calling this twice in a row does not replace it
        // again.
        if (pool_ && !pool_->is_shut_down()) return;
        if (pool_) retired_.push_back(pool_);
        pool_ = new_pool();
        // Pools that have finished their jobs can go (joined outside the lock).
        auto done = std::stable_partition(retired_.begin(), retired_.end(), [](const auto& p) { return !p->idle(); });
        // With pools busy, idle, busy the partition gives busy, busy, idle, and `done` points at
        // the idle one. It moves to `finished`, which is declared outside the locked block and so
        // is destroyed after the lock is let go.
        finished.assign(done, retired_.end());
        retired_.erase(done, retired_.end());
    }
}

std::shared_ptr<WorkerPool> ReplyPipeline::ai_pool() const {
    std::lock_guard lk(pool_mutex_);
    return pool_;
}

void ReplyPipeline::wait_ai_idle() const {
    std::vector<std::shared_ptr<WorkerPool>> pools;
    {
        std::lock_guard lk(pool_mutex_);
        // Waiting on copies of the pointers keeps each pool alive and leaves the mutex free, so a
        // pool can be retired or replaced meanwhile. A pool created after this snapshot is not
        // waited for.
        pools = retired_;
        if (pool_) pools.push_back(pool_);
    }
    for (const auto& p : pools) p->wait_idle();
}

bool ReplyPipeline::wait_ai_idle_for(double seconds) const {
    std::vector<std::shared_ptr<WorkerPool>> pools;
    {
        std::lock_guard lk(pool_mutex_);
        pools = retired_;
        if (pool_) pools.push_back(pool_);
    }
    // One deadline is shared by all the pools: of 5 seconds, a first pool that takes 3 leaves
    // about 2 for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const auto& p : pools) {
        const double rest = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!p->wait_idle_for(rest)) return false;
    }
    return true;
}

Json ReplyPipeline::plan_of(const Json& item) const {
    const Json& plan = lenient::member_or_null(item, "plan");
    // An item's own plan wins. Without one the result is the same constant plan whatever the
    // item's id; rule_or_default_reply looks the plan up by id instead.
    if (lenient::is_present(plan)) return plan;
    // The plan of an unknown item depends on nothing but constants: built once.
    static const Json kNoItemPlan = plans::find_plan(Json::object(), Json(""));
    return kNoItemPlan;
}

// Without a seller callback this is "" at every call, so a reply whose seller was read here still
// matches later.
std::string ReplyPipeline::seller_now() const { return link_.seller ? link_.seller() : std::string(); }

bool ReplyPipeline::still_for(const std::string& seller, const std::string& cid) const {
    const std::string now = seller_now();
    if (now == seller) return true;
    log_warning("[换号] {}，为原登录准备的回复不再发送 -> 会话 {}", seller_switch_text(seller, now), cid);
    return false;
}

void ReplyPipeline::count_reply() {
    if (!services_.state) return;
    // The connection thread and several AI workers can get here at once, and without the lock two
    // counts could overlap.
    std::lock_guard lk(counter_mutex_);
    services_.state->count_up("replies_sent", Json::object());
}

void ReplyPipeline::add_reply_log(const std::string& sender_id, const std::string& cid, const std::string& type,
                                  const std::string& rule, const std::string& content, const std::string& reply,
                                  const Json& item) {
    if (!services_.state) return;
    host::ReplyLogEntry entry;
    entry.ts = clock::wall();
    entry.sender_id = sender_id;
    entry.cid = cid;
    entry.type = type;
    entry.rule = rule;
    entry.content = content;
    entry.reply = reply;
    entry.item_id = item_id_of(item);
    services_.state->add_reply_log(entry);
}

void ReplyPipeline::settle_sent(const std::string& cid, const std::string& content, const Json* reply_cfg,
                                rules::ReplyHold* hold) {
    // The reply is already out, so a failure here must not look like a failed send. The two steps
    // are caught separately, so the reply is counted even when its stamp fails.
    try {
        // With no usable hold the stamp is written directly, from the reply section the caller has
        // read or, lacking that, by commit_reply alone.
        if (hold && *hold) {
            hold->commit();
        } else if (reply_cfg) {
            services_.reply_rules->commit_reply_section(cid, content, *reply_cfg);
        } else {
            services_.reply_rules->commit_reply(cid, content);
        }
    } catch (const std::exception& e) {
        log_warning("自动回复已发出，但冷却/去重记录失败: {}", e.what());
    }
    try {
        count_reply();
    } catch (const std::exception& e) {
        log_warning("自动回复已发出，但回复计数失败: {}", e.what());
    }
}

void ReplyPipeline::auto_reply(const std::string& cid, const std::string& sender_id, const std::string& content,
                               const std::optional<std::string>& seller) {
    host::ConfigStore& store = *services_.store;
    // The fallback passed for the switch is true.
    if (!lenient::is_present(store.feature("auto_reply", Json(true)))) return;
    if (cid.empty() || py_strip(content).empty()) return;
    if (services_.safety && services_.safety->is_blacklisted(sender_id)) {
        log_info("[黑名单] 不回复用户 {}", sender_id);
        return;
    }
    // One read of the reply section serves the gate, the rules and the
    // decision of this message: each of them reading it anew cost a host
    // call (and a copy of the whole section) apiece.
    const Json reply_cfg = store.section("reply");
    // Held from here on; every way out of this call or of the AI job that
    // does not send lets it go.
    auto [verdict, hold] = rules::ReplyHold::take(services_.reply_rules, cid, content, reply_cfg, kAiAnswerSeconds);
    // A refused message ends here with a log line only: no reply log entry, no stamp and no count.
    if (!verdict.ok) {
        log_info("[跳过回复] {}，还需 {:.1f} 秒 ｜ 收到：{}", skip_reason_label(verdict.reason), verdict.wait_seconds,
                 utf8_prefix(content, 40));
        return;
    }

    // A buyer with no known item gets an empty record, so the decision still runs, on the constant
    // plan.
    Json item = link_.user_item ? link_.user_item(sender_id).value_or(Json::object()) : Json::object();
    const Json plan = plan_of(item);
    const auto global = global_match_of(services_.reply_rules->match_full_section(content, reply_cfg));
    const bool ai_available = services_.ai && services_.ai->is_enabled();
    Json dec = plans::decide(plan, item, content, reply_cfg, global, ai_available);

    if (lenient::member_or_null(dec, "action") == "ai") {
        const std::shared_ptr<WorkerPool> pool = ai_pool();
        if (!pool) throw PoolShutDown();
        // Shared, as the job is copied into the queue; the last copy to go
        // releases what was not committed.
        auto held = std::make_shared<rules::ReplyHold>(std::move(hold));
        // The job owns copies of its data, because auto_reply's references end with this call.
        // made_for is fixed at queueing, so a login that switches while the job waits is noticed
        // by still_for. If submit throws, the shared hold is let go along with the job.
        pool->submit([this, keep = link_.keep_alive ? link_.keep_alive() : nullptr, held, cid, sender_id, content,
                      item = std::move(item), dec = std::move(dec), made_for = seller.value_or(seller_now())] {
            ai_reply(cid, sender_id, content, item, dec, held.get(), made_for);
        });
        return;
    }
    // Sending finishes within this call, so a plain pointer to the local hold is enough; if
    // nothing goes out, the hold is released when auto_reply returns.
    send_decision(cid, sender_id, content, item, dec, false, &reply_cfg, &hold, seller);
}

void ReplyPipeline::ai_reply(const std::string& cid, const std::string& sender_id, const std::string& content,
                             const Json& item_in, const Json& dec_in, rules::ReplyHold* hold,
                             const std::optional<std::string>& seller) {
    // A queued job always passes its seller; the current login serves only callers that name none.
    const std::string made_for = seller.value_or(seller_now());
    // Switched before its turn came: no AI call for an answer nobody may send.
    if (!still_for(made_for, cid)) return;
    const Json item = as_record(item_in);
    const Json dec = as_record(dec_in);
    const Json plan = plan_of(item);
    const Json& stored_material = lenient::member_or_null(dec, "ai_ctx");
    // Context stored in the decision is used as it is; otherwise it is built from the plan, the
    // item and the decision's match, so a call with an empty decision still gives the AI its
    // material.
    const Json material = lenient::is_present(stored_material)
                              ? stored_material
                              : plans::build_ai_context(plan, item, lenient::member_or_null(dec, "matched"));

    // Time spent in the queue is not charged to the AI: a job that waited 50 seconds still gets
    // the full 120 for its call.
    if (hold) hold->renew(kAiAnswerSeconds);
    host::AiAnswer answer;
    try {
        if (services_.ai) answer = services_.ai->generate_reply(sender_id, content, item, material);
    } catch (const std::exception& e) {
        log_error("AI 回复生成异常: {}", error_text(e));
        // An exception becomes an empty answer and so takes the same fallback below as an AI that
        // returned nothing.
        answer = host::AiAnswer::nothing();
    }
    // Past its deadline the same text was let through again and answered, or
    // is being answered: this late answer would be the buyer's second.
    if (hold && hold->superseded()) {
        log_warning("AI 回复超时，同一句话已另行处理，本次不再发送 -> 会话 {}", cid);
        return;
    }
    // Checked again because the login may have changed during the AI call.
    if (!still_for(made_for, cid)) return;
    if (answer.kind == host::AiAnswer::Kind::other) log_warning("{}", ai_not_text(answer.type_name));

    if (!answer.is_text() || py_strip(answer.text).empty()) {
        log_warning("AI 未返回有效回复，回退规则引擎（本次不再二次调 AI）");
        // Read afresh, as the job does not carry the section auto_reply read; settings changed
        // during the AI call therefore apply to the fallback.
        const Json reply_cfg = services_.store->section("reply");
        const auto global = global_match_of(services_.reply_rules->match_full(content));
        // The final false tells the chain that no AI is available, so the answer has to come from
        // the plan or the rules.
        const Json fallback = plans::decide(plan, item, content, reply_cfg, global, false);
        // The message's hold goes along, so a fallback that is sent commits the same hold the AI
        // answer would have.
        send_decision(cid, sender_id, content, item, fallback, true, nullptr, hold, made_for);
        return;
    }

    log_info("AI 客服回复 -> 会话 {}{}", cid,
             lenient::is_present(lenient::member_or_null(dec, "reason")) ? "（该商品指定用 AI）" : "");
    add_reply_log(sender_id, cid, "ai", "AI智能客服", content, answer.text, item);
    try {
        link_.send_text(cid, sender_id, answer.text, made_for);
    } catch (const std::exception& e) {
        log_error("AI 回复发送失败: {}", host::shown_error(e));
        // Leaving before settle_sent keeps the hold uncommitted, so the buyer's repeat of this
        // text can be answered.
        return;
    }
    settle_sent(cid, content, nullptr, hold);
}

void ReplyPipeline::send_decision(const std::string& cid, const std::string& sender_id, const std::string& content,
                                  const Json& item_in, const Json& dec, bool from_ai_fallback, const Json* reply_cfg,
                                  rules::ReplyHold* hold, const std::optional<std::string>& seller) {
    const Json item = as_record(item_in);
    // A missing field gets a default: an empty decision reads as kind "text", action "none" and no
    // reply, and so ends at the empty-reply check below.
    const std::string reply = field_text(dec, "reply", "");
    const std::string rule = field_text(dec, "rule", "");
    const std::string kind = field_text(dec, "kind", "text");
    const std::string action = field_text(dec, "action", "none");

    const Json& note = lenient::member_or_null(dec, "fallback_note");
    if (lenient::is_present(note)) log_warning("[回复回退] {}", lenient::text_or_empty(note));
    if (reply.empty()) {
        const std::string reason = lenient::text_or_empty(lenient::member_or_null(dec, "reason"));
        log_info("没有可用回复：{}", reason.empty() ? std::string("（空）") : reason);
        // Nothing was sent, so nothing is logged as a reply and the hold stays uncommitted.
        return;
    }
    const std::string made_for = seller.value_or(seller_now());
    if (!still_for(made_for, cid)) return;
    log_info("命中[{}]（{}），自动回复{}", rule, action, from_ai_fallback ? "（AI 失败后回退）" : "");
    const bool image = kind == "image";
    // The log marks a picture with a "[图片]" prefix, while the send gets the bare value. The type
    // is the label of the action, so "keyword" is logged as "关键词".
    add_reply_log(sender_id, cid, reply_type_label(action), rule, content, image ? "[图片]" + reply : reply, item);
    try {
        if (image) {
            link_.send_image(cid, sender_id, reply, made_for);
        } else {
            link_.send_text(cid, sender_id, reply, made_for);
        }
    } catch (const std::exception& e) {
        log_error("自动回复发送失败: {}", host::shown_error(e));
        return;
    }
    // reply_cfg matters only when there is no usable hold; settle_sent commits a usable hold
    // first.
    settle_sent(cid, content, reply_cfg, hold);
}

void ReplyPipeline::rule_or_default_reply(const std::string& cid, const std::string& sender_id,
                                          const std::string& content, const std::optional<Json>& item_in) {
    // An item the caller passes wins, even a null one, which becomes an empty record; the link is
    // asked only when none was passed.
    Json item = item_in ? as_record(*item_in)
                        : (link_.user_item ? link_.user_item(sender_id).value_or(Json::object()) : Json::object());
    const Json& stored_plan = lenient::member_or_null(item, "plan");
    // Only a non-empty object counts as a stored plan. Otherwise the link looks one up by item id,
    // or plans::find_plan does so with an empty record when the link has no lookup.
    const Json plan = stored_plan.is_object() && !stored_plan.empty()
                          ? stored_plan
                          : (link_.item_plan ? link_.item_plan(Json(item_id_of(item)))
                                             : plans::find_plan(Json::object(), Json(item_id_of(item))));
    const Json reply_cfg = services_.store->section("reply");
    const auto global = global_match_of(services_.reply_rules->match_full(content));
    const Json dec = plans::decide(plan, item, content, reply_cfg, global, false);
    // No hold, section or seller is passed: a sent reply is still stamped, through commit_reply,
    // and is made for whoever is logged in now.
    send_decision(cid, sender_id, content, item, dec, false);
}

}  // namespace sh::live
