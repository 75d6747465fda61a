// The hub's slots: construction and migration, building contexts, adding,
// removing and finding slots, the lifecycle commands and the aggregate.
#include "account_hub/account_hub.h"

#include <random>
#include <stdexcept>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/base_dir.h"
#include "shipper/chat_link.h"
#include "shipper/shipper.h"

namespace sh::hub {

namespace {

// entry[key] as text, `fallback` when absent.
std::string entry_text(const Json& entry, std::string_view key, std::string_view fallback = "") {
    // A fallback stands in for a missing key alone; a value that is there goes through
    // text_or_empty, even when that gives "".
    const Json* v = lenient::find_member(entry, key);
    return v ? lenient::text_or_empty(*v) : std::string(fallback);
}

// entry["id"] as text; an entry without one is a broken configuration.
std::string entry_id(const Json& entry) {
    const Json* v = lenient::find_member(entry, "id");
    if (!v) throw MissingKeyError("id");
    return lenient::host_text(*v);
}

Json accounts_of(const Json& doc) {
    // Returns a copy that callers may change freely. A missing or non-array "accounts" counts as
    // an empty list.
    const Json* v = lenient::find_member(doc, "accounts");
    return v && v->is_array() ? *v : Json::array();
}

// Adds a counter the way the host's sum() would: integers stay integers.
void add_counter(Json& total, const Json& value) {
    // Other kinds of value are skipped. True counts as 1, so 2 plus true is 3, while 3 plus 0.5
    // leaves the integer branch and gives 3.5.
    if (!value.is_number() && !value.is_boolean()) return;
    const Json v = value.is_boolean() ? Json(value.get<bool>() ? 1 : 0) : value;
    if (total.is_number_integer() && v.is_number_integer()) total = total.get<std::int64_t>() + v.get<std::int64_t>();
    else total = total.get<double>() + v.get<double>();
}

}  // namespace

AccountHub::AccountHub(HubServices services) : services_(std::move(services)) {
    // One lock object is shared with the contexts built here, so they all answer the question of
    // who runs the shop in the same way.
    shop_ =
        std::make_shared<ShopLock>(services_.base_dir ? services_.base_dir : [] { return host::base_dir_or_cwd(); });
    shop_->held();  // taken as the program loads; a later command tries again
    migrate_legacy();
}

void AccountHub::migrate_legacy() {
    {
        // Held from the read to the update, so that no other change made under this mutex falls
        // between them and is lost.
        std::lock_guard cfg(config_mutex_);
        const Json doc = services_.store->get();
        const Json* accounts = lenient::find_member(doc, "accounts");
        const Json* legacy = lenient::find_member(doc, "cookie");
        const std::string cookie = legacy ? lenient::trimmed_text_or_empty(*legacy) : std::string();
        if ((accounts && lenient::is_present(*accounts)) || cookie.empty()) return;
        services_.store->update(
            Json{{"accounts",
                  Json::array({Json{{"id", "legacy"}, {"name", "主账号"}, {"cookie", cookie}, {"enabled", true}}})}});
    }
    log_info("已迁移旧版单账号配置到 accounts 列表");
}

std::shared_ptr<host::EventStore> AccountHub::event_store() const {
    std::lock_guard lk(map_mutex_);
    return event_store_;
}

void AccountHub::attach_store(std::shared_ptr<host::EventStore> store) {
    {
        std::lock_guard lk(map_mutex_);
        event_store_ = store;
    }
    // The store is recorded before the existing contexts are visited, so contexts built later pick
    // it up through event_store(). A null store is recorded as well, but contexts already attached
    // are not touched.
    if (!store) return;
    for (const auto& context : contexts())
        context->state()->attach_store(store, context->account_id(), context->name());
}

void AccountHub::load_all() {
    const Json accounts = accounts_of(services_.store->get());
    for (const Json& entry : accounts) {
        const std::string cookie = entry_text(entry, "cookie");
        const Json* enabled = lenient::find_member(entry, "enabled");
        // Slots with a blank cookie or switched off get no context here. The test comes before
        // entry_id, so such an entry may lack an id without the load throwing.
        if (std::string(py_strip(cookie)).empty() || (enabled && !lenient::is_present(*enabled))) continue;
        create_context(entry_id(entry), entry_text(entry, "name", "未命名"), cookie);
    }
}

ContextPtr AccountHub::build_context(const std::string& account_id, const std::string& name,
                                     const std::string& cookie) {
    // Builds and wires the objects of a slot without entering it in the table. This may be slow or
    // throw, so it runs outside the map lock; registering is left to create_context or
    // join_reserved.
    auto state = services_.make_state();
    auto client = std::make_shared<live::DivuziDidova>(services_.client_services(services_.store, state), cookie);
    client->set_account_id(account_id);
    client->set_account_name(name);
    // The shipper reaches its client weakly: the client owns the shipper as
    // its order receiver, so a dropped context frees both.
    const std::weak_ptr<ports::ChatPort> chat = client;
    ship::ShipperServices shipping;
    shipping.store = services_.store;
    shipping.send = ship::chat_send_text(chat);
    shipping.state = state;
    shipping.account_id = account_id;
    if (services_.neighbours) shipping.neighbours = services_.neighbours();
    auto shipper = std::make_shared<ship::Shipper>(std::move(shipping));
    // Client and shipper share one safety object, so both work from the same state.
    shipper->set_safety(client->safety());
    shipper->set_send_image_fn(ship::chat_send_image(chat));
    shipper->attach_user_item_provider(ship::chat_user_item(chat));
    shipper->attach_buyer_provider(ship::chat_buyer_id(chat));
    client->set_shipper(shipper);
    state->update(Json{{"user_id", client->myid()}, {"user_nick", client->apis()->user_nick()}});
    if (auto store = event_store()) {
        state->attach_store(store, account_id, name);
    } else {
        // For the host's own readers of the state: the shipper has the id
        // from the hub, whatever name the host keeps it under.
        state->update(Json{{"_account_id", account_id}});
    }
    return std::make_shared<AccountContext>(account_id, name, client, shipper, state, cookie, shop_);
}

namespace {

// A running context that was replaced would go on serving the slot beside
// the new one: two connections of one account.
void stop_if_running(const ContextPtr& replaced) {
    // register_context has already retired the replaced context, and retiring waits for a start in
    // progress. So a start that won the race shows as running here, and none can follow this
    // check.
    if (replaced && replaced->running()) replaced->stop();
}

}  // namespace

ContextPtr AccountHub::create_context(const std::string& account_id, const std::string& name,
                                      const std::string& cookie) {
    ContextPtr context = build_context(account_id, name, cookie);
    stop_if_running(register_context(context));
    return context;
}

std::uint64_t AccountHub::reserve_build(const std::string& account_id) {
    // Tickets come from a counter that goes up under the map lock, so two builds for one account
    // stay distinct. The account id is kept beside the ticket so that take_out can cancel by
    // account.
    std::lock_guard lk(map_mutex_);
    reserved_.emplace_back(++next_ticket_, account_id);
    return next_ticket_;
}

ContextPtr AccountHub::build_reserved(std::uint64_t ticket, const std::string& account_id, const std::string& name,
                                      const std::string& cookie) {
    ContextPtr context;
    try {
        context = build_context(account_id, name, cookie);
    } catch (...) {
        // Without this, a failed build would leave its reservation in the list.
        drop_reserved(ticket);
        throw;
    }
    // Null tells the caller that the slot was removed during the build; the context has then been
    // retired and never entered the table.
    return join_reserved(ticket, context) ? context : nullptr;
}

namespace {

// Takes the reservation out; false when it was cancelled meanwhile.
bool release_ticket(std::vector<std::pair<std::uint64_t, std::string>>& reserved, std::uint64_t ticket) {
    for (auto it = reserved.begin(); it != reserved.end(); ++it)
        if (it->first == ticket) {
            reserved.erase(it);
            return true;
        }
    return false;
}

}  // namespace

bool AccountHub::join_reserved(std::uint64_t ticket, const ContextPtr& context) {
    ContextPtr replaced;
    {
        // Decided under the map lock, where removal and merge decide.
        std::lock_guard lk(map_mutex_);
        // A missing ticket means take_out ran for this account during the build. Registering now
        // would bring a removed slot back, so the fresh context is retired instead.
        if (!release_ticket(reserved_, ticket)) {
            context->mark_retired();
            return false;
        }
        // register_context locks map_mutex_ again on this thread, so the mutex has to be a
        // recursive one. Giving up the outer lock would let a removal slip in between releasing
        // the ticket and registering.
        replaced = register_context(context);
    }
    // Stopped after the map lock is released, so other lookups need not wait for the client to
    // stop.
    stop_if_running(replaced);
    return true;
}

void AccountHub::drop_reserved(std::uint64_t ticket) {
    std::lock_guard lk(map_mutex_);
    // The result is ignored: a ticket that was already cancelled needs nothing more.
    release_ticket(reserved_, ticket);
}

ContextPtr AccountHub::register_context(const ContextPtr& context) {
    std::lock_guard lk(map_mutex_);
    // A known id keeps its place in the table, which matters because get_or_default falls back on
    // the first slot. The old context is retired under the same lock and handed back for the
    // caller to stop.
    for (auto& [id, held] : accounts_) {
        if (id == context->account_id()) {
            ContextPtr replaced = std::move(held);
            held = context;
            // Registering the same context again must not retire it; the caller then gets null and
            // has nothing to stop.
            if (replaced != context) replaced->mark_retired();
            return replaced != context ? replaced : nullptr;
        }
    }
    accounts_.emplace_back(context->account_id(), context);
    return nullptr;
}

ContextPtr AccountHub::take_out(const std::string& account_id) {
    // Removes the slot, retires its context and cancels its pending builds in one step under the
    // map lock, so a build finishing at the same time either is found in the table or loses its
    // ticket. The caller must stop the returned context.
    std::lock_guard lk(map_mutex_);
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
        if (it->first == account_id) {
            ContextPtr context = std::move(it->second);
            accounts_.erase(it);
            context->mark_retired();
            std::erase_if(reserved_, [&](const auto& r) { return r.second == account_id; });
            return context;
        }
    }
    // A slot still being built has no table entry yet, but its reservation must go all the same.
    std::erase_if(reserved_, [&](const auto& r) { return r.second == account_id; });
    return nullptr;
}

std::string AccountHub::draw_account_id() const {
    if (services_.draw_id) return services_.draw_id();
    // The first 8 hexadecimal characters of a version 4 UUID are all random.
    thread_local std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint32_t bits = device();
    std::string id(8, '0');
    // Fills from the last character backwards, four bits at a time: 0x1a2b3c4d gives 'd' at index
    // 7 and '1' at index 0, so the id reads "1a2b3c4d".
    for (int i = 7; i >= 0; --i, bits >>= 4) id[i] = kHex[bits & 0xF];
    return id;
}

Json AccountHub::add_account(const std::string& given_name) {
    shop_->require("本程序不添加账号");
    std::string account_id;
    std::string name = given_name;
    std::uint64_t ticket = 0;
    {
        // Covers reading the list, choosing the id, writing the entry and reserving the build. Two
        // adds cannot overwrite each other's entry, and a removal that later takes this mutex
        // finds the reservation. Map lock calls nest inside, so the order is config first, map
        // second.
        std::lock_guard cfg(config_mutex_);
        Json doc = services_.store->get();
        Json accounts = accounts_of(doc);
        auto taken = [&](const std::string& id) {
            // Both places are checked, because an entry without a cookie may have no context after
            // a load, and a context may not have its entry in this copy of the list.
            if (get_account(id)) return true;
            for (const Json& entry : accounts)
                if (const Json* v = lenient::find_member(entry, "id"); v && lenient::host_text(*v) == id) return true;
            return false;
        };
        // 32 random bits: a clash is rare, and a second slot under one id
        // would silently replace the first.
        do account_id = draw_account_id();
        while (taken(account_id));
        if (name.empty()) {
            std::size_t count;
            {
                std::lock_guard lk(map_mutex_);
                count = accounts_.size();
            }
            // With two slots in the table the new one is named 账号3. The number is a label from the
            // table size; lookups go by id.
            name = "账号" + std::to_string(count + 1);
        }
        // With an empty cookie the start commands skip the slot until it is given one.
        accounts.push_back(Json{{"id", account_id}, {"name", name}, {"cookie", ""}, {"enabled", true}});
        services_.store->update(Json{{"accounts", std::move(accounts)}});
        ticket = reserve_build(account_id);
    }
    // Built after the config mutex is released, so slow construction does not hold up other
    // configuration changes. The ticket guards the gap.
    build_reserved(ticket, account_id, name, "");
    log_info("[账号 {}] 已创建，等待扫码登录", name);
    return Json{{"account_id", account_id}, {"name", name}};
}

void AccountHub::remove_account(const std::string& account_id) {
    shop_->require("本程序不删除账号");
    // The connection is stopped before the entry is deleted, so the account does not go on serving
    // while the configuration is rewritten.
    if (ContextPtr removed = take_out(account_id)) removed->stop();
    ContextPtr late;
    {
        std::lock_guard cfg(config_mutex_);
        const Json accounts = accounts_of(services_.store->get());
        Json kept = Json::array();
        for (const Json& entry : accounts)
            if (entry_id(entry) != account_id) kept.push_back(entry);
        services_.store->update(Json{{"accounts", std::move(kept)}});
        // A write-back that saw the entry before this removal may have
        // registered its context since the first take-out, or be building it.
        late = take_out(account_id);
    }
    if (late) late->stop();
    log_info("账号 {} 已删除", account_id);
}

ContextPtr AccountHub::get_account(const std::string& account_id) const {
    // The returned pointer keeps the context alive after the lock is gone, though it may be
    // retired at any moment after that.
    std::lock_guard lk(map_mutex_);
    for (const auto& [id, context] : accounts_)
        if (id == account_id) return context;
    return nullptr;
}

ContextPtr AccountHub::live_context(const std::string& account_id) const {
    ContextPtr context = get_account(account_id);
    // Catches a context that was taken out or replaced between the lookup and this test.
    return context && !context->retired() ? context : nullptr;
}

ContextPtr AccountHub::get_or_default(const std::string& account_id) const {
    std::lock_guard lk(map_mutex_);
    // An unknown id falls through to the first slot, just as an empty one does; null comes back
    // only when the table is empty.
    if (!account_id.empty())
        for (const auto& [id, context] : accounts_)
            if (id == account_id) return context;
    return accounts_.empty() ? nullptr : accounts_.front().second;
}

std::vector<ContextPtr> AccountHub::contexts() const {
    // Hands out a copy of the list, so callers can start, stop or query contexts without holding
    // the map lock. One removed meanwhile stays valid, and starting it does nothing.
    std::lock_guard lk(map_mutex_);
    std::vector<ContextPtr> out;
    out.reserve(accounts_.size());
    for (const auto& [id, context] : accounts_) out.push_back(context);
    return out;
}

Json AccountHub::list_accounts() const {
    // The map lock stays held while the records are built, so the list shows the table at one
    // moment.
    std::lock_guard lk(map_mutex_);
    Json out = Json::array();
    for (const auto& [id, context] : accounts_) out.push_back(context->status());
    return out;
}

void AccountHub::start_account(const std::string& account_id) {
    if (ContextPtr context = get_account(account_id); context && !context->cookie().empty()) context->start();
}

void AccountHub::stop_account(const std::string& account_id) {
    if (ContextPtr context = get_account(account_id)) context->stop();
}

void AccountHub::restart_account(const std::string& account_id) {
    // Without a cookie the command is dropped here, so a running client is left as it is; the
    // context's own stop-without-restart path is not reached.
    if (ContextPtr context = get_account(account_id); context && !context->cookie().empty()) context->restart();
}

void AccountHub::start_all() {
    for (const auto& context : contexts())
        if (!context->cookie().empty()) context->start();
}

void AccountHub::stop_all() {
    // No cookie check here: a context whose cookie was cleared may still be running.
    for (const auto& context : contexts()) context->stop();
}

Json AccountHub::aggregate_state() const {
    const auto list = contexts();
    // An empty hub answers in a different shape: it has "totals" but no "account_count",
    // "active_count" or counters at the top level, so readers must cope with both.
    if (list.empty()) return Json{{"connected", false}, {"accounts", Json::array()}, {"totals", Json::object()}};
    static constexpr const char* kCounters[] = {"messages_received", "replies_sent", "ships_sent", "held_ships"};
    // Starting from integer zeros keeps sums of whole counters whole: 3 and 4 give 7, not 7.0.
    Json totals[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (const auto& context : list) add_counter(totals[i], context->state()->attribute(kCounters[i]));
    bool connected = false;
    // One connected account is enough for the hub to count as connected.
    for (const auto& context : list)
        if (lenient::is_present(context->state()->attribute("connected"))) {
            connected = true;
            break;
        }
    std::size_t active = 0;
    for (const auto& context : list) active += context->running() ? 1 : 0;
    Json out{{"connected", connected}, {"account_count", list.size()}, {"active_count", active}};
    for (int i = 0; i < 4; ++i) out[kCounters[i]] = totals[i];
    Json accounts = Json::array();
    // Built from the same list as the counts, so "accounts" has "account_count" records even if a
    // slot is added or removed meanwhile.
    for (const auto& context : list) accounts.push_back(context->status());
    out["accounts"] = std::move(accounts);
    return out;
}

void AccountHub::set_on_cookie_updated(CookieHook hook) {
    std::lock_guard lk(map_mutex_);
    on_cookie_updated_ = std::move(hook);
}

CookieHook AccountHub::on_cookie_updated() const {
    // Returns a copy, so the caller can run the hook without the map lock, and replacing it
    // meanwhile does not disturb that call.
    std::lock_guard lk(map_mutex_);
    return on_cookie_updated_;
}

}  // namespace sh::hub
