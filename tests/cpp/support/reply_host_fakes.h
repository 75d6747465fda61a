/*
 * Feeds the reply path scripted answers and records the calls it makes. A test queues answers
 * through `script` and fills the public sets and flags, the code under test calls the host
 * interfaces, and the test then reads the logs back. Each class guards its logs with its own mutex
 * and hands out copies, so a test can look while another thread still works. The public flags and
 * sets are plain members written without that lock, so set them before other threads start.
 */
#pragma once
// In-memory stand-ins for the host's runtime state, AI agent and safety
// filter, for C++ tests of the reply path: the host's contract (own lock,
// values stored as given) plus what a test scripts and reads back.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "host/ai_agent.h"
#include "host/runtime_state.h"
#include "host/safety_filter.h"

namespace sh::testing {

class MemoryRuntimeState final : public host::RuntimeState {
public:
    void update(const Json& fields) override {
        std::lock_guard lk(mutex_);
        // Merges at the top level only: an object under an existing key replaces the old one
        // whole, and keys absent from `fields` keep their values.
        for (const auto& [k, v] : fields.items()) values_[k] = v;
        updates_.push_back(fields);
    }
    Json attribute(std::string_view name) override {
        std::lock_guard lk(mutex_);
        auto it = values_.find(std::string(name));
        return it == values_.end() ? Json() : *it;
    }
    Json snapshot() override {
        std::lock_guard lk(mutex_);
        return values_;
    }
    void add_reply_log(const host::ReplyLogEntry& e) override {
        std::lock_guard lk(mutex_);
        reply_log_.push_back(e);
    }
    void add_order(const host::OrderLogEntry&) override {}

    std::vector<host::ReplyLogEntry> reply_log() {
        std::lock_guard lk(mutex_);
        return reply_log_;
    }
    std::int64_t replies_sent() {
        // No lock is taken here: `attribute` locks the same mutex, which one thread must not lock
        // twice.
        const Json v = attribute("replies_sent");
        return v.is_number() ? v.get<std::int64_t>() : 0;
    }

private:
    std::mutex mutex_;
    Json values_ = Json{{"replies_sent", 0}};
    std::vector<Json> updates_;
    std::vector<host::ReplyLogEntry> reply_log_;
};

// Answers from a queue: a text, nothing (the host's None), or an error to raise.
class ScriptedAiAgent final : public host::AiAgent {
public:
    struct Raise {
        std::string type, text;
    };
    using Answer = std::variant<std::string, std::nullopt_t, Raise>;

    bool enabled = true;
    double delay = 0;             // clock seconds per answer
    std::shared_ptr<Event> hold;  // when set, every answer waits until it is set
    Event asked;                  // set by the first call

    void script(Answer a) {
        std::lock_guard lk(mutex_);
        answers_.push_back(std::move(a));
    }
    bool is_enabled() override { return enabled; }
    host::AiAnswer generate_reply(std::string_view user_id, std::string_view text, const Json& item,
                                  const Json& ai_ctx) override {
        Answer a = std::string("AI 的回答");
        {
            std::lock_guard lk(mutex_);
            // Logged before any wait or throw, so `calls` also shows answers still held or about
            // to fail.
            calls_.push_back({std::string(user_id), std::string(text), item, ai_ctx});
            if (!answers_.empty()) {
                a = answers_.front();
                answers_.pop_front();
            }
        }
        // The lock is released by now, so `calls` and `script` stay usable while an answer is held
        // or delayed. The answer has already left the queue, so one scripted during the wait goes
        // to a later call.
        asked.set();
        // The wait is bounded, so a forgotten event delays a test rather than hanging it.
        if (hold) hold->wait_for(30);
        if (delay > 0) clock::sleep(delay);
        if (auto* r = std::get_if<Raise>(&a)) throw host::AiAgentError(r->type, r->text);
        if (std::holds_alternative<std::nullopt_t>(a)) return host::AiAnswer::nothing();
        return host::AiAnswer::of_text(std::get<std::string>(a));
    }
    void clear_context(std::string_view user_id) override {
        std::lock_guard lk(mutex_);
        // Noted before the throw, so a failed clear still shows in `cleared`.
        cleared_.emplace_back(user_id);
        if (fail_clear) throw host::HostError("clear failed");
    }
    bool fail_clear = false;

    struct Call {
        std::string user_id, text;
        Json item, ai_ctx;
    };
    std::vector<Call> calls() {
        std::lock_guard lk(mutex_);
        return calls_;
    }
    std::vector<std::string> cleared() {
        std::lock_guard lk(mutex_);
        return cleared_;
    }

private:
    std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<Call> calls_;
    std::vector<std::string> cleared_;
};

class ListSafetyFilter final : public host::SafetyFilter {
public:
    bool is_blacklisted(std::string_view user_id) override {
        std::lock_guard lk(mutex_);
        // Blacklist checks alone are noted, repeats included; whitelist checks leave no trace in
        // `asked`.
        asked_.emplace_back(user_id);
        return blacklist.count(std::string(user_id)) > 0;
    }
    bool is_whitelisted(std::string_view user_id) override {
        std::lock_guard lk(mutex_);
        return whitelist.count(std::string(user_id)) > 0;
    }
    std::set<std::string> blacklist, whitelist;
    std::vector<std::string> asked() {
        std::lock_guard lk(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

}  // namespace sh::testing
