#pragma once
// AccountHub: the one owner of the account slots. A slot lives twice: as an
// entry of the configuration's "accounts" list (which survives restarts) and,
// while the process runs, as an AccountContext in the hub's map, kept in the
// order ids were first registered. The hub builds each context (runtime
// state, live client, shipper wired to that client), starts, suspends and
// removes them, writes login cookies back and folds slots of one marketplace
// user into one.
//
// Two locks, always taken in this order and never the other way round:
//   config_mutex_  - every read-change-write of the "accounts" list; released
//                    before any start, stop, log line or hook;
//   map_mutex_     - the contexts map and nothing else (re-entrant); held
//                    only for lookups and changes, and while list_accounts
//                    builds its status records.
// A context leaving the map is retired in that same step (under map_mutex_),
// so it can never be started again. A context built for a slot after its
// entry was seen (a write-back, add_account) is reserved under the
// configuration lock; a removal or merge of that slot cancels the
// reservation under map_mutex_, and a build whose reservation is gone is
// retired unstarted instead of joining the map.
//
// A slot's cookie is written back in two steps: the entry (under
// config_mutex_, which numbers the slot's entry writes) and then the running
// side (the context's cookie, the client's login, the start), serialised per
// slot. A write-back whose entry write was overtaken by a later one leaves
// the running side to that one, so the slot always ends running on the
// login its entry holds.
//
// One process at a time runs the shop of a base directory (shop_lock.h): a
// hub of another process starts no account and refuses the commands that
// write the "accounts" list.
//
// Threads: no thread of its own; every operation runs on the caller's thread
// (host threads, the login and verification threads). Callers hold no GIL:
// the host services the hub calls take it for their own calls.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_hub/account_context.h"
#include "account_hub/shop_lock.h"
#include "base/json.h"
#include "host/config_store.h"
#include "host/event_store.h"
#include "host/runtime_state.h"
#include "live_link/divuzi_didova.h"
#include "shipper/neighbours.h"

namespace sh::hub {

struct MergeEffects;

// An entry of the "accounts" list without the key the hub needs ("id"): the
// host sees it as the KeyError its own dict lookup raises. what() is the key.
struct MissingKeyError : std::out_of_range {
    using std::out_of_range::out_of_range;
};
// A cookie write-back that stored nothing: no entry carries the id, or the
// slot was removed or merged into another one meanwhile. The host sees a
// LookupError; what() names the slot.
struct SlotGoneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
using ContextPtr = std::shared_ptr<AccountContext>;

// What the host supplies for building contexts.
struct HubServices {
    std::shared_ptr<host::ConfigStore> store;
    // A fresh runtime state of the host's (no arguments).
    std::function<std::shared_ptr<host::RuntimeState>()> make_state;
    // The client's host services on the store and a state (AI agent and
    // safety filter factories filled in).
    std::function<live::ClientServices(std::shared_ptr<host::ConfigStore>, std::shared_ptr<host::RuntimeState>)>
        client_services;
    // The shipper's neighbours (the lister and reviewer lookups).
    std::function<ship::Neighbours()> neighbours;
    // 8 lowercase hexadecimal characters of a fresh random id; empty: the hub's own.
    std::function<std::string()> draw_id;
    // The host's base directory, where the shop's lock lives; empty: host::base_dir_or_cwd.
    std::function<std::string()> base_dir;
};

// The host's hook after a cookie write-back; may throw (logged as a warning).
using CookieHook = std::function<void(const std::string& account_id)>;

class AccountHub {
public:
    // Takes the shop's lock when free and migrates the legacy single cookie.
    // Failures of the store reach the caller.
    explicit AccountHub(HubServices services);
    AccountHub(const AccountHub&) = delete;
    AccountHub& operator=(const AccountHub&) = delete;

    const std::shared_ptr<host::ConfigStore>& config() const { return services_.store; }

    // ---- slots
    void attach_store(std::shared_ptr<host::EventStore> store);
    std::shared_ptr<host::EventStore> event_store() const;
    void load_all();
    ContextPtr create_context(const std::string& account_id, const std::string& name, const std::string& cookie);
    // {"account_id", "name"}
    // add_account, remove_account, update_cookie, persist_cookie and
    // merge_duplicate_by_unb throw ShopHeldElsewhere while another process
    // runs the shop.
    Json add_account(const std::string& name = {});
    void remove_account(const std::string& account_id);
    ContextPtr get_account(const std::string& account_id) const;
    ContextPtr get_or_default(const std::string& account_id = {}) const;
    // `status` of every context, built under the map lock.
    Json list_accounts() const;
    std::vector<ContextPtr> contexts() const;  // a snapshot in map order

    // ---- lifecycle
    void start_account(const std::string& account_id);
    void stop_account(const std::string& account_id);
    void restart_account(const std::string& account_id);
    void start_all();
    void stop_all();

    // ---- cookies
    static std::string unb_of(std::string_view cookie);
    // The cookie's unb; throws SlotGoneError when nothing was stored (no
    // entry carries the id, or the slot went meanwhile), without the success
    // line or the hook.
    std::string update_cookie(const std::string& account_id, const std::string& cookie, const std::string& name = {});
    bool persist_cookie(const std::string& account_id, const std::string& cookie);
    // Folds the slots whose stored user id is `unb` into `keep_id`; the number
    // of local items moved.
    long long merge_duplicate_by_unb(const std::string& keep_id, const std::string& unb);

    // ---- status
    Json aggregate_state() const;

    void set_on_cookie_updated(CookieHook hook);
    CookieHook on_cookie_updated() const;

    // The written-back side of one slot (see above).
    struct SlotWrites;

private:
    void migrate_legacy();
    // Puts the context under its id (replacing in place); the one replaced, if any.
    ContextPtr register_context(const ContextPtr& context);
    // Takes the id out of the map, retiring the context in the same step,
    // and cancels the builds reserved for it.
    ContextPtr take_out(const std::string& account_id);
    // Wires a context's objects together; registers nothing.
    ContextPtr build_context(const std::string& account_id, const std::string& name, const std::string& cookie);
    // Called under config_mutex_ while the slot's entry is known to exist.
    std::uint64_t reserve_build(const std::string& account_id);
    // Builds the reserved slot's context and registers it if the reservation
    // still holds; none (and the build retired) when the slot went meanwhile.
    ContextPtr build_reserved(std::uint64_t ticket, const std::string& account_id, const std::string& name,
                              const std::string& cookie);
    // Registers a context built for a reservation that still holds (a
    // context it replaces is stopped); false, the context retired unstarted,
    // when the slot went meanwhile.
    bool join_reserved(std::uint64_t ticket, const ContextPtr& context);
    // Lets a reservation go (its build failed or was overtaken).
    void drop_reserved(std::uint64_t ticket);
    // The registered context of the id unless it is retired; none otherwise.
    ContextPtr live_context(const std::string& account_id) const;
    std::shared_ptr<SlotWrites> slot_writes(const std::string& account_id);
    std::string draw_account_id() const;
    long long merge_locked(const std::string& keep_id, const std::string& unb, MergeEffects& fx);

    HubServices services_;
    mutable std::recursive_mutex map_mutex_;
    std::vector<std::pair<std::string, ContextPtr>> accounts_;     // in first-registration order
    std::shared_ptr<host::EventStore> event_store_;                // guarded by map_mutex_
    CookieHook on_cookie_updated_;                                 // guarded by map_mutex_
    std::vector<std::pair<std::uint64_t, std::string>> reserved_;  // builds under way; guarded by map_mutex_
    std::uint64_t next_ticket_ = 0;                                // guarded by map_mutex_
    std::map<std::string, std::shared_ptr<SlotWrites>> writes_;    // guarded by map_mutex_
    std::mutex config_mutex_;                                      // the "accounts" read-change-writes
    std::uint64_t next_write_ = 0;                                 // guarded by config_mutex_
    std::shared_ptr<ShopLock> shop_;
};

}  // namespace sh::hub
