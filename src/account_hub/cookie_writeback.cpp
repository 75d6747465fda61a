// The hub's cookie write-back, cookie persistence and the merge of slots
// that belong to one marketplace user.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "account_hub/account_hub.h"
#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "ports/item_list_lock.h"

namespace sh::hub {

namespace {

Json accounts_of(const Json& doc) {
    const Json* v = lenient::find_member(doc, "accounts");
    return v && v->is_array() ? *v : Json::array();
}

bool has_id(const Json& entry, const std::string& account_id) {
    const Json* v = lenient::find_member(entry, "id");
    if (!v) throw MissingKeyError("id");
    return lenient::host_text(*v) == account_id;
}

// A failure as a warning shows it: the host's own message, and a missing
// key as the host prints its KeyError ('id').
std::string shown(const std::exception& e) {
    if (dynamic_cast<const MissingKeyError*>(&e)) return py_repr_str(e.what());
    return host::shown_error(e);
}

}  // namespace

// What a merge leaves to do once the configuration lock is let go: stop the
// contexts it took out (already retired) and write its log lines.
struct MergeEffects {
    std::vector<ContextPtr> taken;
    std::vector<std::string> warnings;
};

std::string AccountHub::unb_of(std::string_view cookie) {
    std::size_t start = 0;
    while (start <= cookie.size()) {
        const std::size_t end = std::min(cookie.find(';', start), cookie.size());
        const std::string_view segment = py_strip(cookie.substr(start, end - start));
        const std::size_t eq = segment.find('=');
        const std::string_view name = py_strip(segment.substr(0, eq));
        if (name == "unb")
            return eq == std::string_view::npos ? std::string() : std::string(py_strip(segment.substr(eq + 1)));
        start = end + 1;
    }
    return {};
}

long long AccountHub::merge_locked(const std::string& keep_id, const std::string& unb, MergeEffects& fx) {
    if (unb.empty()) return 0;
    const Json doc = services_.store->get();
    const Json accounts = accounts_of(doc);
    std::vector<const Json*> dups;
    std::set<std::string> dup_ids;
    for (const Json& entry : accounts)
        if (lenient::member_text_if_truthy(entry, "user_id") == unb && !has_id(entry, keep_id)) dups.push_back(&entry);
    if (dups.empty()) return 0;
    for (const Json* entry : dups) dup_ids.insert(lenient::host_text(lenient::member_or_null(*entry, "id")));
    std::string keep_name;
    for (const Json& entry : accounts)
        if (has_id(entry, keep_id)) {
            keep_name = lenient::member_text_if_truthy(entry, "name");
            break;
        }

    long long moved = 0;
    {
        // The listing engine edits the same list: one lock for every writer,
        // and the list read afresh under it, so an item it added since the
        // accounts were read is written back too.
        std::lock_guard items(ports::item_list_mutex());
        Json my_items = Json::array();
        try {
            const Json fresh = services_.store->get();
            const Json* section = lenient::find_member(fresh, "listing");
            const Json* list = section ? lenient::find_member(*section, "my_items") : nullptr;
            if (list && list->is_array()) my_items = *list;
        } catch (const std::exception& e) {
            bg::rethrow_if_passing(e);
            my_items = Json::array();
        }
        for (Json& item : my_items) {
            if (!item.is_object() || !dup_ids.count(lenient::member_text_if_truthy(item, "account_id"))) continue;
            item["account_id"] = keep_id;
            item["account_name"] = keep_name;
            if (lenient::member_text_if_truthy(item, "last_error").find("已被删除") != std::string::npos)
                item["last_error"] = "";
            ++moved;
        }
        if (moved > 0) {
            try {
                services_.store->update(Json{{"listing", Json{{"my_items", std::move(my_items)}}}});
            } catch (const std::exception& e) {
                bg::rethrow_if_passing(e);
                fx.warnings.push_back("合并账号时迁移商品归属失败: " + shown(e));
            }
        }
    }
    for (const Json* entry : dups)
        if (ContextPtr context = take_out(lenient::host_text(lenient::member_or_null(*entry, "id"))))
            fx.taken.push_back(std::move(context));
    Json kept = Json::array();
    for (const Json& entry : accounts)
        if (!dup_ids.count(lenient::host_text(lenient::member_or_null(entry, "id")))) kept.push_back(entry);
    services_.store->update(Json{{"accounts", std::move(kept)}});
    std::string ids;
    for (const std::string& id : dup_ids) ids += (ids.empty() ? "" : ", ") + id;
    fx.warnings.push_back("[账号合并] 闲鱼号 " + unb + " 发现 " + std::to_string(dups.size()) + " 个重复槽位（" + ids +
                          "）→ 已合并到 " + keep_id + "，迁移商品 " + std::to_string(moved) + " 条");
    return moved;
}

namespace {

void apply_effects(MergeEffects& fx) {
    for (const ContextPtr& context : fx.taken) {
        try {
            context->stop();
        } catch (const std::exception&) {
            // a stop that fails leaves nothing to report: the slot is gone
        }
    }
    for (const std::string& line : fx.warnings) log_warning("{}", line);
}

}  // namespace

long long AccountHub::merge_duplicate_by_unb(const std::string& keep_id, const std::string& unb) {
    if (!unb.empty()) shop_->require("本程序不合并账号");
    MergeEffects fx;
    long long moved = 0;
    try {
        std::lock_guard cfg(config_mutex_);
        moved = merge_locked(keep_id, unb, fx);
    } catch (...) {
        apply_effects(fx);  // contexts taken out before the failure still stop
        throw;
    }
    apply_effects(fx);
    return moved;
}

struct AccountHub::SlotWrites {
    std::mutex apply;                      // the running side of one write-back at a time
    std::atomic<std::uint64_t> latest{0};  // the newest entry write's number (written under config_mutex_)
};

std::shared_ptr<AccountHub::SlotWrites> AccountHub::slot_writes(const std::string& account_id) {
    std::lock_guard lk(map_mutex_);
    auto& writes = writes_[account_id];
    if (!writes) writes = std::make_shared<SlotWrites>();
    return writes;
}

namespace {

// What a write-back found and did while it held the configuration lock.
struct StoredLogin {
    bool found = false;
    std::string entry_name;         // the entry's name after the write ("未命名" without one)
    std::uint64_t write = 0;        // the number of this entry write
    std::uint64_t reservation = 0;  // the build reserved for an entry-only slot
};

}  // namespace

std::string AccountHub::update_cookie(const std::string& account_id, const std::string& cookie,
                                      const std::string& name) {
    shop_->require("本程序不写入这个账号的登录");
    const std::string unb = unb_of(cookie);
    const std::shared_ptr<SlotWrites> writes = slot_writes(account_id);
    ContextPtr context = live_context(account_id);
    StoredLogin stored;
    MergeEffects fx;
    try {
        std::lock_guard cfg(config_mutex_);
        Json accounts = accounts_of(services_.store->get());
        for (Json& entry : accounts) {
            if (!has_id(entry, account_id)) continue;
            entry["cookie"] = cookie;
            if (!name.empty()) entry["name"] = name;
            entry["enabled"] = true;
            if (!unb.empty()) entry["user_id"] = unb;
            const Json* given = lenient::find_member(entry, "name");
            stored.entry_name = given ? lenient::text_or_empty(*given) : std::string("未命名");
            stored.found = true;
            break;
        }
        // An id no entry carries: nothing is stored and nothing merged, since
        // the merge must keep a slot that exists.
        if (stored.found) {
            services_.store->update(Json{{"accounts", std::move(accounts)}});
            stored.write = ++next_write_;
            writes->latest.store(stored.write);
            if (!unb.empty()) {
                try {
                    merge_locked(account_id, unb, fx);
                } catch (const std::exception& e) {
                    bg::rethrow_if_passing(e);
                    fx.warnings.push_back("合并重复账号失败（不影响本次登录）：" + shown(e));
                }
            }
            if (!context) stored.reservation = reserve_build(account_id);
        }
    } catch (...) {
        apply_effects(fx);  // contexts a merge took out still stop
        throw;
    }
    apply_effects(fx);
    if (!stored.found) {
        log_warning("[账号 {}] 没有这个账号的配置，Cookie 未保存", account_id);
        throw SlotGoneError("账号 " + account_id + " 没有配置，Cookie 未保存");
    }

    const Json relogged{{"need_relogin", false}, {"health_note", "已重新登录"}};
    ContextPtr built;
    if (context) {
        context->state()->update(relogged);
    } else {
        try {
            built = build_context(account_id, stored.entry_name, cookie);
        } catch (...) {
            drop_reserved(stored.reservation);
            throw;
        }
    }

    // The running side follows the newest entry write only: one overtaken
    // meanwhile would leave the slot on a login its entry no longer holds.
    bool gone = false;
    {
        std::lock_guard apply(writes->apply);
        if (writes->latest.load() != stored.write) {
            if (built) {
                drop_reserved(stored.reservation);
                built->mark_retired();
            }
            log_info("[账号 {}] 已有更新的登录写入，这次的 Cookie 不再应用", account_id);
            return unb;
        }
        if (built) {
            gone = !join_reserved(stored.reservation, built);
            if (!gone) built->start();
            context = built;
        } else if (ContextPtr current = live_context(account_id)) {
            if (current != context) current->state()->update(relogged);
            current->set_cookie(cookie);
            if (!name.empty()) {
                current->set_name(name);
                current->client()->set_account_name(name);
            }
            current->client()->apply_cookie(cookie);
            current->start();
            context = current;
        } else {
            gone = true;
        }
        // Removed or merged away while it started: it runs nowhere.
        gone = gone || context->retired();
    }
    if (gone) {
        // Starting it would give one seller a second connection.
        log_warning("[账号 {}] 槽位已被删除或合并，连接未启动", account_id);
        throw SlotGoneError("账号 " + account_id + " 已被删除或合并到其他槽位，Cookie 未保存");
    }
    log_info("[账号 {}] Cookie 已保存，连接已启动{}", name.empty() ? account_id : name,
             unb.empty() ? std::string() : "（闲鱼号 " + unb + "）");
    if (CookieHook hook = on_cookie_updated()) {
        try {
            hook(account_id);
        } catch (const std::exception& e) {
            bg::rethrow_if_passing(e);
            log_warning("登录后自动同步商品未能启动（不影响登录）：{}", shown(e));
        }
    }
    return unb;
}

bool AccountHub::persist_cookie(const std::string& account_id, const std::string& cookie) {
    if (py_strip(cookie).empty()) return false;
    if (ContextPtr context = get_account(account_id); context && context->cookie() == cookie) return false;
    shop_->require("本程序不写入这个账号的登录");
    const std::shared_ptr<SlotWrites> writes = slot_writes(account_id);
    std::uint64_t write = 0;
    {
        std::lock_guard cfg(config_mutex_);
        Json accounts = accounts_of(services_.store->get());
        bool found = false;
        for (Json& entry : accounts) {
            if (!has_id(entry, account_id)) continue;
            entry["cookie"] = cookie;
            found = true;
            break;
        }
        if (!found) return false;
        services_.store->update(Json{{"accounts", std::move(accounts)}});
        write = ++next_write_;
        writes->latest.store(write);
    }
    std::lock_guard apply(writes->apply);
    if (writes->latest.load() != write) return true;  // a later write-back holds the slot
    if (ContextPtr context = live_context(account_id)) {
        context->set_cookie(cookie);
        context->client()->set_cookie(cookie);
    }
    return true;
}

}  // namespace sh::hub
