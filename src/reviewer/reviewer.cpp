// The Reviewer object: configuration, status, providers, the scheduler
// thread and the module-wide instance. The review queue is in
// review_queue.cpp, the daily polish in daily_polish.cpp.
#include "reviewer/reviewer.h"

#include <chrono>
#include <tuple>
#include <utility>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/record_fields.h"
#include "host/config_store.h"
#include "reviewer/review_settings.h"

namespace sh::review {

// ---- ReviewEntry

namespace {

// The host's own record: a false-like text reads "", a try count stays within
// what the queue allows.
std::int64_t tries_of(const Json& v) { return lenient::bounded_int(v, 0, 0, kMaxTries); }

// One table serves both directions, to_json and from_json, so a field added here is written and
// read under the same name. ReviewEntry members without a row here would be lost on the way
// through a record.
constexpr std::tuple kReviewEntry{
    record::field("key", &ReviewEntry::key, lenient::text_or_empty),
    record::field("order_id", &ReviewEntry::order_id, lenient::text_or_empty),
    record::field("item_id", &ReviewEntry::item_id, lenient::text_or_empty),
    record::field("buyer_id", &ReviewEntry::buyer_id, lenient::text_or_empty),
    record::field("due_ts", &ReviewEntry::due_ts),
    record::field("tries", &ReviewEntry::tries, tries_of),
    record::field("raw", &ReviewEntry::raw, lenient::text_or_empty),
};

}  // namespace

Json ReviewEntry::to_json() const { return record::write(*this, kReviewEntry); }
ReviewEntry ReviewEntry::from_json(const Json& r) { return record::read<ReviewEntry>(r, kReviewEntry); }

// ---- construction

Reviewer::Reviewer(std::shared_ptr<host::ConfigStore> config, std::shared_ptr<void> host_state,
                   std::shared_ptr<host::EventStore> store)
    : config_(std::move(config)),
      host_state_(std::move(host_state)),
      store_(std::move(store)),
      local_clock_(local_now) {}

std::shared_ptr<Reviewer> Reviewer::create(std::shared_ptr<host::ConfigStore> config, std::shared_ptr<void> host_state,
                                           std::shared_ptr<host::EventStore> store) {
    std::shared_ptr<Reviewer> r(new Reviewer(std::move(config), std::move(host_state), std::move(store)));
    // Registration needs a shared_ptr that already owns the object, which does not exist while the
    // constructor runs; hence the private constructor and this second step.
    r->registration_ = bg::register_stoppable(r);
    return r;
}

// A running loop holds the object, so this runs once every loop has ended
// (possibly on the last loop's own thread): nothing to join.
Reviewer::~Reviewer() { request_stop(); }

// ---- configuration and status

namespace {
const Json& defaults_of(std::string_view key) { return key == "review" ? default_review() : default_polish(); }
}  // namespace

Json Reviewer::cfg(std::string_view key) const {
    // Reset to null on failure, so that overlay_section sees no object and returns the plain
    // defaults.
    Json stored;
    // a failing store means the defaults; nothing is logged
    if (!config_ || !bg::run_quietly([&] { stored = config_->section(key); })) stored = Json();
    return overlay_section(defaults_of(key), stored);
}

Json Reviewer::cfg_or_throw(std::string_view key) const {
    // Having no store at all is not a failure: it gives the defaults here too. Only an exception
    // from an existing store reaches the caller.
    return overlay_section(defaults_of(key), config_ ? config_->section(key) : Json());
}

bool Reviewer::review_enabled() const { return lenient::is_present(lenient::member_or_null(cfg("review"), "enabled")); }

bool Reviewer::polish_enabled() const { return lenient::is_present(lenient::member_or_null(cfg("polish"), "enabled")); }

Json Reviewer::status() const {
    // Both sections are read before a lock is taken, so a slow store holds up neither the queue
    // nor the polish tick. The two locks below are taken one after the other, never nested, so the
    // queue counts and the polish fields may come from slightly different moments.
    const Json review = cfg("review");
    const Json polish = cfg("polish");
    Json s = Json::object();
    s["review_enabled"] = lenient::is_present(lenient::member_or_null(review, "enabled"));
    s["review_dry_run"] = dry_run_of(review);
    {
        std::lock_guard lk(queue_mutex_);
        s["pending"] = pending_.size();
        s["done"] = done_.size();
    }
    s["polish_enabled"] = lenient::is_present(lenient::member_or_null(polish, "enabled"));
    std::lock_guard lk(polish_mutex_);
    s["polish_last_day"] = last_polish_day_;
    s["polish_count_today"] = polish_count_today_;
    return s;
}

// ---- lifecycle

bool Reviewer::running() const {
    std::lock_guard lk(lifecycle_mutex_);
    return current_ && !current_->finished.is_set();
}

void Reviewer::start() {
    {
        std::lock_guard lk(lifecycle_mutex_);
        // A second start() while the newest loop runs does nothing. After a stop, current_ is
        // null, so a new loop starts even if the old one is still finishing a pass; pass_mutex_
        // keeps the two apart.
        if (current_ && !current_->finished.is_set()) return;
        std::erase_if(loops_, [](const auto& l) { return l->finished.is_set(); });
        stop_event_.clear();
        auto token = std::make_shared<Loop>();
        current_ = token;
        loops_.push_back(token);
        // The thread's lambda owns a reference, so the Reviewer cannot be destroyed under a
        // running loop although the thread is detached.
        auto self = shared_from_this();
        bg::start_thread(
            "reviewer",
            [self, token] {
                // Sets `finished` on each way out of the body, an exception included. Without it
                // running() would stay true and wait_stopped() would use up its whole time.
                struct Ended {
                    Loop& loop;
                    ~Ended() { loop.finished.set(); }
                } ended{*token};
                self->loop(token);
            },
            "评价/擦亮调度线程异常退出: ")
            .detach();
    }
    // Logged after the lock is released, because the two arguments read the configuration store.
    log_info("评价/擦亮调度已启动（评价={}，擦亮={}）", review_enabled() ? "开" : "关", polish_enabled() ? "开" : "关");
}

void Reviewer::request_stop() {
    std::lock_guard lk(lifecycle_mutex_);
    stop_event_.set();
    // Older loops that outlived an earlier stop are told as well. This only signals: running()
    // turns false at once through the reset below, while a thread may still be inside its pass.
    for (const auto& l : loops_) l->stop.set();
    current_.reset();
}

void Reviewer::stop() {
    std::shared_ptr<Loop> joined;
    {
        std::lock_guard lk(lifecycle_mutex_);
        // Taken before request_stop(), which clears current_. The wait then happens without
        // lifecycle_mutex_, so other lifecycle calls are not blocked by it.
        joined = current_;
    }
    request_stop();
    if (joined) joined->finished.wait_for(kStopJoinSeconds);
}

bool Reviewer::wait_stopped(double seconds) {
    std::vector<std::shared_ptr<Loop>> loops;
    {
        std::lock_guard lk(lifecycle_mutex_);
        loops = loops_;
    }
    // One deadline covers all the loops: with 5 seconds given and 2 spent on the first, the second
    // gets 3. Once the time is used up, the remaining loops are merely checked with a wait of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const auto& l : loops) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // Event waits run on the core's clock; the registry counts real seconds
        if (!l->finished.wait_for(left > 0 ? left * clock::time_scale() : 0)) return false;
    }
    return true;
}

void Reviewer::loop(const std::shared_ptr<Loop>& token) {
    // Waits on the loop's own token, so a stop cuts the delay short and the loop ends without a
    // pass.
    token->stop.wait_for(kFirstPassDelay);
    while (!token->stop.is_set()) {
        {
            // an older loop that outlived stop() may still be inside a pass
            std::lock_guard pass(pass_mutex_);
            // Asked again because the token may have been set while this loop waited for the lock.
            if (token->stop.is_set()) break;
            // Each tick has its own guard, so a failure in the review pass does not cost the
            // polish pass that follows.
            bg::run_guarded(LogLevel::warning, "评价调度异常: ", [&] { tick_review(); });
            // Given this loop's token and not stop_event_, which start() clears for the next loop;
            // an old loop would then miss its stop.
            bg::run_guarded(LogLevel::warning, "擦亮调度异常: ", [&] { tick_polish_with(token->stop); });
        }
        // Outside the pass lock, so a sleeping loop does not hold up another one. The interval is
        // counted from the end of a pass, not from its start.
        token->stop.wait_for(POLL_INTERVAL);
    }
}

// ---- providers

void Reviewer::attach_client_provider(ClientProvider provider) {
    std::lock_guard lk(providers_mutex_);
    provider_ = std::move(provider);
}

void Reviewer::attach_apis(Apis apis) {
    std::lock_guard lk(providers_mutex_);
    apis_ = std::move(apis);
}

__attribute__((no_sanitize("null"))) Apis Reviewer::apis_for(std::string* why) const {
    ClientProvider provider;
    {
        std::lock_guard lk(providers_mutex_);
        // Copied so that the provider runs without the lock: it may take long, or call
        // attach_apis() itself.
        provider = provider_;
    }
    if (provider) {
        Apis a;
        bg::run_guarded(LogLevel::warning, "获取账号接口失败: ", [&] {
            try {
                a = provider();
            } catch (const ports::ProviderAnswerError& e) {
                // Filled even if the attached client then serves, so `why` has a meaning only when
                // the result is null.
                if (why) *why = e.what();
                throw;  // logged as any other failure of the provider
            }
        });
        // A provider that threw leaves `a` null, just like one that answered null; both cases fall
        // back to the attached client.
        if (a) return a;
    }
    std::lock_guard lk(providers_mutex_);
    return apis_;
}

// ---- views

Json Reviewer::pending_view() const {
    std::lock_guard lk(queue_mutex_);
    Json out = Json::object();
    for (const auto& e : pending_) out[e->key] = e->to_json();
    return out;
}

std::vector<std::string> Reviewer::done_view() const {
    std::lock_guard lk(queue_mutex_);
    // The keys come out in the sorted order of the set, not in the order in which the reviews
    // finished.
    return {done_.begin(), done_.end()};
}

Json Reviewer::polished_view() const {
    std::lock_guard lk(polish_mutex_);
    Json out = Json::object();
    for (const auto& [day, markers] : polished_)
        out[day] = Json(std::vector<std::string>(markers.begin(), markers.end()));
    return out;
}

std::string Reviewer::last_polish_day() const {
    std::lock_guard lk(polish_mutex_);
    return last_polish_day_;
}

std::int64_t Reviewer::polish_count_today() const {
    std::lock_guard lk(polish_mutex_);
    return polish_count_today_;
}

void Reviewer::set_local_clock(LocalClock clock) {
    std::lock_guard lk(polish_mutex_);
    // An empty function restores the default, so local_clock_ can always be called.
    local_clock_ = clock ? std::move(clock) : LocalClock(local_now);
}

// ---- the module-wide instance

namespace {
std::mutex& instance_mutex() {
    // Built on first use, so the lock is ready even for a call made while other static objects are
    // being set up.
    static std::mutex m;
    return m;
}
std::shared_ptr<Reviewer>& instance() {
    static std::shared_ptr<Reviewer> r;
    return r;
}
}  // namespace

std::shared_ptr<Reviewer> init_reviewer(std::shared_ptr<host::ConfigStore> config, std::shared_ptr<void> host_state,
                                        std::shared_ptr<host::EventStore> store) {
    auto r = Reviewer::create(std::move(config), std::move(host_state), std::move(store));
    std::shared_ptr<Reviewer> old;
    {
        std::lock_guard lk(instance_mutex());
        old = std::exchange(instance(), r);
    }
    ports::set_review_queue(r);
    return r;  // `old` goes here, outside the lock, unless someone still holds it
}

std::shared_ptr<Reviewer> get_reviewer() {
    std::lock_guard lk(instance_mutex());
    return instance();
}

}  // namespace sh::review
