#pragma once
// The review and polish scheduler: one process-wide object that reviews the
// buyers of completed trades after a delay and polishes a configured list of
// items once a local day. Both actions cannot be undone, so both are off by
// default and reviews start in dry run. All state lives in memory.
//
// The module-wide instance: init_reviewer() builds it, installs it as the
// process's review queue (ports/review_queue.h) and registers it with the
// registry of background work; get_reviewer() gives it back, null before.
//
// Threads. Every operation may be called from any thread without the GIL.
// - queue_mutex_ guards the review queue (pending entries, finished keys,
//   each entry's tries and due time); it is never held during a host call,
//   a gateway call or a log line, except that enqueue_review reads the
//   configuration under it (the host's store takes no core lock).
// - polish_mutex_ guards the polish bookkeeping (day markers, last day,
//   count), written by the daily tick and read by status().
// - The scheduler thread "reviewer" runs the passes. Each loop has its own
//   stop token; stop() sets it with the shared stop event, a loop whose token
//   is set starts no further pass, and every pass holds pass_mutex_, so an
//   old loop that outlived stop()'s 3 s join and a new loop never run ticks
//   at once (no order is rated twice).
// - Every wait is on a stop event through base/clock.h.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/background.h"
#include "base/clock.h"
#include "base/json.h"
#include "host/config_store.h"
#include "host/event_store.h"
#include "ports/client_provider.h"
#include "ports/review_queue.h"
#include "reviewer/local_clock.h"

namespace sh::market {
class MarketApis;
}

namespace sh::review {

using Apis = std::shared_ptr<market::MarketApis>;
// The host's provider: the client to use now, or null. May throw; its
// failure is logged and the attached client serves instead.
using ClientProvider = std::function<Apis()>;

// One queued review.
struct ReviewEntry {
    std::string key, order_id, item_id, buyer_id;
    double due_ts = 0;
    std::int64_t tries = 0;
    std::string raw;  // the reminder text, at most 2000 characters

    Json to_json() const;  // the ReviewEntry record, fields in order
    // From a record the host holds (missing fields empty / 0).
    static ReviewEntry from_json(const Json& record);
};

class Reviewer final : public ports::ReviewQueue, public bg::Stoppable, public std::enable_shared_from_this<Reviewer> {
public:
    // `host_state` is the host's state object, kept for the host and never read.
    static std::shared_ptr<Reviewer> create(std::shared_ptr<host::ConfigStore> config,
                                            std::shared_ptr<void> host_state = nullptr,
                                            std::shared_ptr<host::EventStore> store = nullptr);
    ~Reviewer() override;

    const std::shared_ptr<host::ConfigStore>& config() const { return config_; }
    const std::shared_ptr<void>& host_state() const { return host_state_; }
    const std::shared_ptr<host::EventStore>& store() const { return store_; }

    // ---- configuration and status
    // The section over its defaults ("review" -> DEFAULT_REVIEW, any other
    // key -> DEFAULT_POLISH); a failing store or an answer that is no map
    // gives the defaults. Never throws because of the store.
    Json cfg(std::string_view key) const;
    // The same, but a failing store throws: for the steps that act on what
    // they read (a review submitted or rehearsed, a day's polish run or
    // skipped), where the defaults would decide for the user.
    Json cfg_or_throw(std::string_view key) const;
    bool review_enabled() const;
    bool polish_enabled() const;
    Json status() const;  // ReviewerStatus

    // ---- lifecycle
    void start();
    void stop();
    bool running() const;

    // ---- providers
    void attach_client_provider(ClientProvider provider);
    void attach_apis(Apis apis);
    // The provider's client, else the fixed one. When neither gives one
    // because the provider answered with something of the wrong shape, `why`
    // (when given) receives what it answered, in the user's words.
    Apis apis_for(std::string* why = nullptr) const;

    // ---- review queue
    void enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                        std::string_view raw_text) override;
    void tick_review();
    // The review step for one entry; a queued entry of the same key is the
    // one whose tries and due time change.
    void do_review(const ReviewEntry& item);
    std::string pick_content(const Json& review_cfg) const;
    void finish(const std::string& key, bool ok, const std::string& note = "");
    Json run_review_now(std::string_view order_id, std::string_view item_id);  // ReviewRunResult

    // ---- daily polish
    void tick_polish();
    Json run_polish_now();  // PolishRunResult

    // ---- read-only views (copies)
    Json pending_view() const;  // key -> ReviewEntry, in enqueue order
    std::vector<std::string> done_view() const;
    Json polished_view() const;  // day -> sorted list of markers
    std::string last_polish_day() const;
    std::int64_t polish_count_today() const;

    // The local clock of the polish window (tests); default local_now.
    void set_local_clock(LocalClock clock);

    // bg::Stoppable: the exit hook.
    void request_stop() override;
    bool wait_stopped(double seconds) override;

private:
    struct Loop {
        Event stop;      // this loop's token
        Event finished;  // set when the thread's body has returned
    };

    Reviewer(std::shared_ptr<host::ConfigStore> config, std::shared_ptr<void> host_state,
             std::shared_ptr<host::EventStore> store);
    void loop(const std::shared_ptr<Loop>& token);
    void tick_polish_with(const Event& pause_stop);
    std::shared_ptr<ReviewEntry> queued(const std::string& key) const;  // under queue_mutex_
    void set_due(const ReviewEntry& item, std::int64_t tries, double due);
    void record_event(bool ok, const std::string& note);

    const std::shared_ptr<host::ConfigStore> config_;
    const std::shared_ptr<void> host_state_;
    const std::shared_ptr<host::EventStore> store_;

    mutable std::mutex providers_mutex_;
    ClientProvider provider_;
    Apis apis_;

    mutable std::recursive_mutex queue_mutex_;
    std::vector<std::shared_ptr<ReviewEntry>> pending_;  // enqueue order
    std::unordered_map<std::string, std::shared_ptr<ReviewEntry>> pending_by_key_;
    std::set<std::string> done_;

    mutable std::mutex polish_mutex_;
    std::map<std::string, std::set<std::string>> polished_;
    std::string last_polish_day_;
    std::int64_t polish_count_today_ = 0;
    LocalClock local_clock_;

    Event stop_event_;
    std::mutex pass_mutex_;
    mutable std::mutex lifecycle_mutex_;
    std::shared_ptr<Loop> current_;             // the newest loop, null after stop
    std::vector<std::shared_ptr<Loop>> loops_;  // every loop not known to have ended
    bg::Registration registration_;
};

// Builds the module-wide instance (not started), installs it as the review
// queue and returns it. An earlier instance is replaced, not stopped.
std::shared_ptr<Reviewer> init_reviewer(std::shared_ptr<host::ConfigStore> config,
                                        std::shared_ptr<void> host_state = nullptr,
                                        std::shared_ptr<host::EventStore> store = nullptr);
std::shared_ptr<Reviewer> get_reviewer();

}  // namespace sh::review
