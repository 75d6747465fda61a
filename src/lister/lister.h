#pragma once
// The listing engine of the process: its configuration section "listing",
// the account client provider through which it (and the shipper) reach an
// account's marketplace client, and the local item list with its edits and
// online check. The task table, the queue and the caches are created here
// for the task engine that runs on them.
//
// Threads: every operation may be called from any thread, several at once,
// with the GIL released. `lock()` is re-entrant and guards the task table,
// the queue, the sequence and the task counters; it is never held across a
// provider, gateway or store call made here. The provider handle is swapped
// as one step and no lock is held while the provider runs. The local list is
// guarded by the process-wide item-list lock (item_list.h), never by lock().
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/json.h"
#include "host/config_store.h"
#include "host/event_store.h"
#include "host/runtime_state.h"
#include "lister/item_list.h"
#include "lister/tasks.h"
#include "ports/client_provider.h"
#include "ship_book/pending_report.h"

namespace sh::lister {

// The host objects a Lister is made with. `events` is the host's event store
// (the task run records its summaries there), null when there is none.
// `items` reaches the local item list in `config`; null: through the
// store's Json interface.
struct ListerServices {
    std::shared_ptr<host::ConfigStore> config;
    std::shared_ptr<host::RuntimeState> state;
    std::shared_ptr<host::EventStore> events;
    std::shared_ptr<ItemShelf> items{};
};

// The current time in epoch seconds with fraction: every time stamp of the
// listing engine comes from here.
double now();

// The shipping ledger reads the recent publish results through
// ship_book::PublishedItemsSource (recent_items.cpp).
class Lister : public ship_book::PublishedItemsSource {
public:
    explicit Lister(ListerServices services);
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

    const std::shared_ptr<host::ConfigStore>& config() const { return services_.config; }
    const std::shared_ptr<host::RuntimeState>& state() const { return services_.state; }
    const std::shared_ptr<host::EventStore>& events() const { return services_.events; }

    // ---- configuration (read anew at every call)
    Json cfg() const;
    bool enabled() const;
    bool dry_run() const;

    // ---- accounts
    // Replaces the provider (null detaches).
    void attach_client_provider(std::shared_ptr<ports::ClientProvider> provider);
    std::shared_ptr<ports::ClientProvider> client_provider() const;
    // The account's client and display name; {null, ""} when no provider is
    // attached or it fails (logged: "获取账号 <id> 接口失败: <text>").
    ports::AccountClient apis_for(std::string_view account_id) const;

    // ---- the local item list (item_list.h)
    ItemShelf& item_shelf() const { return *services_.items; }
    LocalItems my_local_items() const;
    Json my_items() const;
    Json save_my_items(const Json& items);
    // AddItemsResult, or one of its two error forms.
    Json add_my_items(std::string_view raw_text, std::string_view account_id, std::string_view note);
    // RemoveItemsResult, or its error form. `item_ids`: a list of any values.
    Json remove_my_items(const Json& item_ids);
    // CheckItemsResult. Fetches one entry after another outside the list's
    // lock, pausing 1.5 s on the stop event after each success, then patches
    // the fields it writes into the list as it is by then.
    Json check_my_items(const Json& item_ids, std::string_view account_id);

    // ---- state of the task engine
    std::recursive_mutex& lock() const { return lock_; }
    Event& stop_event() { return stop_event_; }
    Event& cancel_event() { return cancel_event_; }

    // Under lock():
    std::set<std::string> multi_stock_bad;  // categories that refused more than one in stock
    TaskTable tasks;                        // the task table, its queue and sequence (tasks.h)
    double last_publish_at = 0.0;           // epoch seconds of the last publish slot, for display
    double last_publish_mono = 0.0;         // the same slot on the monotonic clock; 0: none yet
    double publish_gap = 60.0;              // seconds between publish slots (tests lower it)

    WorkerControl worker;  // the worker thread's state (worker.h)

    // The recent publish and copy results (recent_items.cpp).
    Json recent_published_items(std::int64_t limit);
    Json recent_published_items() override { return recent_published_items(50); }

    // Caches; each lookup and store is one step under cache_mutex(), never
    // held across a gateway call.
    std::mutex& cache_mutex() const { return cache_mutex_; }
    Json cat_cache = Json::object();
    Json loc_cache = Json::object();  // account id -> publish address

private:
    ListerServices services_;
    mutable std::recursive_mutex lock_;
    Event stop_event_;
    Event cancel_event_;
    mutable std::mutex provider_mutex_;  // only for the swap of the handle
    std::shared_ptr<ports::ClientProvider> provider_;
    mutable std::mutex cache_mutex_;
};

}  // namespace sh::lister
