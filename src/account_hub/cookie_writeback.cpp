// The hub's cookie write-back, cookie persistence and the merge of slots
// that belong to one marketplace user.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "account_hub/account_hub.h"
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
        if (lenient::text_member(entry, "user_id") == unb && !has_id(entry, keep_id)) dups.push_back(&entry);
    if (dups.empty()) return 0;
    for (const Json* entry : dups) dup_ids.insert(lenient::host_text(lenient::member_or_null(*entry, "id")));
    std::string keep_name;
    for (const Json& entry : accounts)
        if (has_id(entry, keep_id)) {
            keep_name = lenient::text_member(entry, "name");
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
        } catch (const std::exception&) {
            my_items = Json::array();
        }
        for (Json& item : my_items) {
            if (!item.is_object() || !dup_ids.count(lenient::text_member(item, "account_id"))) continue;
            item["account_id"] = keep_id;
            item["account_name"] = keep_name;
            if (lenient::text_member(item, "last_error").find("已被删除") != std::string::npos) item["last_error"] = "";
            ++moved;
        }
        if (moved > 0) {
            try {
                services_.store->update(Json{{"listing", Json{{"my_items", std::move(my_items)}}}});
            } catch (const std::exception& e) {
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

std::string AccountHub::update_cookie(const std::string& account_id, const std::string& cookie,
                                      const std::string& name) {
    ContextPtr context = get_account(account_id);
    if (context && context->retired()) context = nullptr;
    const std::string unb = unb_of(cookie);
    bool found = false;
    std::string entry_name;
    std::uint64_t ticket = 0;
    MergeEffects fx;
    {
        std::lock_guard cfg(config_mutex_);
        Json accounts = accounts_of(services_.store->get());
        for (Json& entry : accounts) {
            if (!has_id(entry, account_id)) continue;
            entry["cookie"] = cookie;
            if (!name.empty()) entry["name"] = name;
            entry["enabled"] = true;
            if (!unb.empty()) entry["user_id"] = unb;
            const Json* stored = lenient::find_member(entry, "name");
            entry_name = stored ? lenient::text_or_empty(*stored) : std::string("未命名");
            found = true;
            break;
        }
        // An id no entry carries: nothing is stored and nothing merged, since
        // the merge must keep a slot that exists.
        if (found) {
            services_.store->update(Json{{"accounts", std::move(accounts)}});
            if (!unb.empty()) {
                try {
                    merge_locked(account_id, unb, fx);
                } catch (const std::exception& e) {
                    fx.warnings.push_back("合并重复账号失败（不影响本次登录）：" + shown(e));
                }
            }
            if (!context) ticket = reserve_build(account_id);
        }
    }
    apply_effects(fx);

    if (context) {
        context->set_cookie(cookie);
        if (!name.empty()) {
            context->set_name(name);
            context->client()->set_account_name(name);
        }
        context->state()->update(Json{{"need_relogin", false}, {"health_note", "已重新登录"}});
        context->client()->apply_cookie(cookie);
        context->start();
    } else if (found) {
        ContextPtr built = build_reserved(ticket, account_id, entry_name, cookie);
        if (!built) {
            // Removed or merged into another slot while its context was built:
            // starting it would give one seller a second connection.
            log_warning("[账号 {}] 槽位已被删除或合并，连接未启动", account_id);
            return unb;
        }
        built->start();
    } else {
        log_warning("[账号 {}] 没有这个账号的配置，Cookie 未保存", account_id);
        return unb;
    }
    log_info("[账号 {}] Cookie 已保存，连接已启动{}", name.empty() ? account_id : name,
             unb.empty() ? std::string() : "（闲鱼号 " + unb + "）");
    if (CookieHook hook = on_cookie_updated()) {
        try {
            hook(account_id);
        } catch (const std::exception& e) {
            log_warning("登录后自动同步商品未能启动（不影响登录）：{}", shown(e));
        }
    }
    return unb;
}

bool AccountHub::persist_cookie(const std::string& account_id, const std::string& cookie) {
    if (py_strip(cookie).empty()) return false;
    ContextPtr context = get_account(account_id);
    if (context && context->cookie() == cookie) return false;
    std::lock_guard cfg(config_mutex_);
    Json accounts = accounts_of(services_.store->get());
    for (Json& entry : accounts) {
        if (!has_id(entry, account_id)) continue;
        entry["cookie"] = cookie;
        services_.store->update(Json{{"accounts", std::move(accounts)}});
        if (context) {
            context->set_cookie(cookie);
            context->client()->set_cookie(cookie);
        }
        return true;
    }
    return false;
}

}  // namespace sh::hub
