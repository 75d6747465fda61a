/*
 * Runs thread bodies and single jobs behind shared catch handlers, and keeps a process-wide list
 * of owners to stop at exit. start_thread names the thread, hands the body to run_guarded and then
 * calls the installed last step. The handlers around jobs ask the passing rule about a
 * std::exception before they log or absorb it. Owners enter the list through register_stoppable
 * and leave it when their Registration is destroyed; stop_all raises the exit flag and event, asks
 * the live owners to stop, then waits for them.
 */
#include "base/background.h"
#include "base/shown_error.h"

#include <pthread.h>

#include <cxxabi.h>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "base/log.h"

namespace sh::bg {

namespace {

struct Registry {
    std::mutex mutex;
    // Starts at 1 because a Registration with id 0 stands for none and erases nothing.
    unsigned long long next_id = 1;
    std::map<unsigned long long, std::weak_ptr<Stoppable>> owners;
    std::vector<std::shared_ptr<Stoppable>> kept_busy;  // not stopped by an exit deadline: never destroyed
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may outlive static destruction
    return *r;
}

std::atomic<bool> g_exit{false};
// Null means not installed. Users load each pointer once into a local, so the test and the call
// see the same value.
std::atomic<PassingRule> g_passing_rule{nullptr};
std::atomic<WaitingRule> g_waiting_rule{nullptr};
std::atomic<bool> g_hook_claimed{false};
std::atomic<void (*)()> g_last_step{nullptr};

// Allocated once and never freed, so a thread still waiting on it during static destruction keeps
// a live object.
Event& exit_event_ref() {
    static Event* e = new Event;
    return *e;
}

}  // namespace

void name_this_thread(const std::string& name) {
    // A longer name would make pthread_setname_np fail and leave the old name in place.
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// The forced unwind has no exception object: binding the handler's reference
// to it is what the unwinder means, not a null dereference, so the sanitizer
// is told not to count it here, the one place every thread body passes.
__attribute__((no_sanitize("null"))) bool run_guarded(LogLevel level, const std::string& failure_prefix,
                                                      const std::function<void()>& job,
                                                      const std::string& unknown_failure) {
    try {
        job();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must finish unwinding
    } catch (const std::exception& e) {
        // Comes before the log line, so a failure that passes leaves from here without being
        // logged.
        rethrow_if_passing(e);
        log_line(level, failure_prefix + shown_text(e));
    } catch (...) {
        log_line(level, unknown_failure.empty() ? failure_prefix + "unknown error" : unknown_failure);
    }
    return false;
}

bool run_guarded(const std::string& failure_prefix, const std::function<void()>& job,
                 const std::string& unknown_failure) {
    return run_guarded(LogLevel::error, failure_prefix, job, unknown_failure);
}

__attribute__((no_sanitize("null"))) bool run_quietly(const std::function<void()>& job) {
    try {
        job();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        rethrow_if_passing(e);
        return false;
    } catch (...) {
        return false;
    }
}

// Null means the job returned normally. A failure that the passing rule picks is thrown out of
// this call, not returned.
__attribute__((no_sanitize("null"))) std::exception_ptr failure_of(const std::function<void()>& job) {
    try {
        job();
        return nullptr;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        rethrow_if_passing(e);
        return std::current_exception();
    } catch (...) {
        return std::current_exception();
    }
}

void set_passing_rule(PassingRule rule) { g_passing_rule.store(rule); }

void set_waiting_rule(WaitingRule rule) { g_waiting_rule.store(rule); }

void wait_for_threads(const std::function<void()>& wait) {
    if (const WaitingRule rule = g_waiting_rule.load()) {
        rule(wait);
    } else {
        wait();
    }
}

void join(std::thread& t) {
    // The lambda holds t by reference, so an installed rule has to run it before returning.
    if (t.joinable()) wait_for_threads([&] { t.join(); });
}

void rethrow_if_passing(const std::exception& failure) {
    // The bare throw raises the exception now being handled again, with its full type; outside a
    // handler it would terminate the process.
    if (const PassingRule rule = g_passing_rule.load(); rule && rule(failure)) throw;
}

__attribute__((no_sanitize("null"))) std::optional<std::string> what_of(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        // Throwing it again is how its type is found. The passing rule is not asked here, since
        // the failure is only being worded.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return shown_text(e);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

void set_last_step(void (*step)()) { g_last_step.store(step); }

std::thread start_thread(std::string name, std::function<void()> body, std::string failure_prefix,
                         std::string unknown_failure) {
    return std::thread([name = std::move(name), body = std::move(body), prefix = std::move(failure_prefix),
                        unknown = std::move(unknown_failure)] {
        name_this_thread(name);
        run_guarded(prefix, body, unknown);
        // Loaded after the body has ended, so a step installed while the thread was running still
        // applies.
        if (auto step = g_last_step.load()) step();
    });
}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Takes over the old id and unregisters it at the closing brace. With 3 here and 5 in
        // other, this ends with 5, other with 0, and 3 is erased. Without the self check, a
        // self-move would erase its own entry.
        Registration old(std::move(*this));
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

Registration::~Registration() {
    if (!id_) return;
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    r.owners.erase(id_);
}

Registration register_stoppable(std::weak_ptr<Stoppable> owner) {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    const auto id = r.next_id++;
    r.owners.emplace(id, std::move(owner));
    return Registration(id);
}

int stop_all(double wait_seconds) {
    g_exit.store(true);
    exit_event_ref().set();
    // Strong references keep the owners alive between request and wait. They outlive the lock
    // below because destroying an owner may run its Registration's destructor, which takes the
    // same mutex.
    std::vector<std::shared_ptr<Stoppable>> live;
    {
        auto& r = registry();
        std::lock_guard lk(r.mutex);
        for (auto& [id, weak] : r.owners)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    // Everyone is asked before anyone is waited for, so the owners wind down side by side. The
    // guard keeps one owner's ordinary exception from leaving the others unasked.
    for (auto& s : live) run_guarded("停止后台任务失败: ", [&] { s->request_stop(); });
    // One deadline for all: with 5 seconds, an owner that takes 3 leaves 2 for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
    int left = 0;
    for (auto& s : live) {
        const double rest = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        bool ended = false;
        // Still called with 0 once the time is up, so an owner that has already ended is not
        // counted as busy. If the wait throws and is logged, ended stays false and the owner
        // counts as busy.
        run_guarded("等待后台任务结束失败: ", [&] { ended = s->wait_stopped(rest > 0 ? rest : 0.0); });
        if (!ended) {
            ++left;
            // This may be the last reference, and the owner's destructor
            // would join the threads that are still busy: the exit would
            // hang on them. It is left to the end of the process instead.
            auto& r = registry();
            std::lock_guard lk(r.mutex);
            r.kept_busy.push_back(std::move(s));
        }
    }
    return left;
}

bool exit_requested() { return g_exit.load(); }
const Event& exit_event() { return exit_event_ref(); }

bool claim_exit_hook() {
    bool expected = false;
    // Test and set are one atomic step, so two callers at the same moment cannot both get true.
    return g_hook_claimed.compare_exchange_strong(expected, true);
}

}  // namespace sh::bg
