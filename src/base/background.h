#pragma once
// Background threads of the core, started one way and stopped together.
//
// start_thread: a named thread whose body runs inside the one catch ladder:
// an exception is logged (failure prefix + its shown text, base/shown_error.h; for an exception that is
// no std::exception the unknown-failure line, by default the prefix followed
// by "unknown error") and the thread ends; the forced unwind of a cancelled
// thread is rethrown, as it must be. Nothing escapes to std::terminate. Its
// last step, after the body however it ended, is the one set_last_step
// installed (none until then); the binding toolkit installs one that gives
// back what the thread kept of the host's interpreter.
//
// run_guarded: the same ladder around one job, for workers that run many,
// its line at error level or at the level given; run_quietly: the ladder
// without the log line; failure_of: the ladder that hands the exception on.
//
// The passing rule: a failure that no catch may absorb, as the binding
// toolkit decides it (the user's interrupt raised by a host callback on a
// thread the host made: the host's call ends with it). Every rung of the
// ladder rethrows such a failure; a catch of its own that absorbs failures
// calls rethrow_if_passing first. Without a rule installed nothing passes.
//
// The registry: whatever owns background threads (a live client, a worker, a
// scheduler) registers a Stoppable and keeps the Registration for as long as
// it lives. stop_all() (the interpreter-exit hook) asks every registered
// owner to stop, then waits for all of them against one shared deadline. An
// owner still busy at the deadline is never destroyed by stop_all: its
// destructor would wait for the very threads that did not end.
// exit_requested() turns true at that moment and stays true: waits that
// should end silently at exit wait on exit_event().
//
// Threads: every function may be called from any thread. request_stop must
// not block; wait_stopped may. stop_all calls both without any registry lock
// held, so an owner may unregister (be destroyed) meanwhile.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/log.h"

namespace sh::bg {

// The thread's name is cut to the system's 15 bytes.
std::thread start_thread(std::string name, std::function<void()> body,
                         std::string failure_prefix = "后台线程异常退出: ", std::string unknown_failure = {});
// The step every thread that start_thread started runs last; any thread may
// install it, once the step can run (a function that lives for the process).
void set_last_step(void (*step)());
// Names the calling thread (for threads that others start, like Asio's).
void name_this_thread(const std::string& name);
// Runs job inside the ladder; false when it threw (logged).
bool run_guarded(const std::string& failure_prefix, const std::function<void()>& job,
                 const std::string& unknown_failure = {});
// The same with the line at `level` (a warning for work that goes on).
bool run_guarded(LogLevel level, const std::string& failure_prefix, const std::function<void()>& job,
                 const std::string& unknown_failure = {});
// The same without a log line, for a host call whose failure has a quiet
// fallback: false when it threw. The forced unwind passes through as above:
// never write catch (...) {} around a host call.
bool run_quietly(const std::function<void()>& job);
// What job threw, or null; for a caller that reports the failure itself
// (rethrows it later, words it). The forced unwind passes through.
std::exception_ptr failure_of(const std::function<void()>& job);
// Installs the passing rule (once, at module load; any thread).
using PassingRule = bool (*)(const std::exception& failure);
void set_passing_rule(PassingRule rule);
// Inside a catch handler of `failure`: rethrows it (`throw;`) when it passes.
void rethrow_if_passing(const std::exception& failure);
// The waiting rule: a wait for core threads to end (a join, a drain of the
// work they run) runs with the host's interpreter lock let go when the
// waiting thread holds it, as the binding toolkit decides. Those threads take
// that lock in their work's host calls and in their last step
// (set_last_step), and the waiter may be a host thread that holds it: a
// binding's object dropped by the host is destroyed there, and its
// destructor waits for the threads it owns. Without a rule installed the wait
// runs as it is.
using WaitingRule = void (*)(const std::function<void()>& wait);
void set_waiting_rule(WaitingRule rule);
// Runs wait() under the waiting rule.
void wait_for_threads(const std::function<void()>& wait);
// Joins t under the waiting rule; nothing for a thread that is not joinable.
void join(std::thread& t);
// The text a person reads for a failure that is a std::exception
// (base/shown_error.h: a host exception's own message); nothing for another.
std::optional<std::string> what_of(const std::exception_ptr& failure);

class Stoppable {
public:
    virtual ~Stoppable() = default;
    // Ask the owner's threads to end; does not wait.
    virtual void request_stop() = 0;
    // Wait up to `seconds` (real time) for them; true when they ended.
    virtual bool wait_stopped(double seconds) = 0;
};

// Unregisters on destruction. Movable, not copyable.
class Registration {
public:
    Registration() = default;
    Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

private:
    friend Registration register_stoppable(std::weak_ptr<Stoppable>);
    explicit Registration(unsigned long long id) : id_(id) {}
    unsigned long long id_ = 0;
};

// The registry holds the owner weakly: an owner already gone is skipped.
Registration register_stoppable(std::weak_ptr<Stoppable> owner);

// The exit hook: request_stop on every registered owner, then wait_stopped on
// each until `wait_seconds` (real time) in all have passed. Returns how many
// had not ended by then. Later calls do the same again (nothing new starts
// after the first, see exit_requested).
int stop_all(double wait_seconds);
bool exit_requested();
const Event& exit_event();

// True for the first caller only, process-wide: modules linked separately
// use it so that exactly one of them installs the interpreter-exit hook.
bool claim_exit_hook();

}  // namespace sh::bg
