/*
 * Registers a freshly published item and then works out whether the seller needs a reminder about
 * shipping. The two halves do not depend on each other: registration runs guarded, so its failure
 * is logged and the rule check still follows. That check stops at the first thing that settles it,
 * an enabled rule or the manual mode, and only an item with neither reaches the warning and the
 * notification.
 */
#include "lister/after_publish.h"

#include <exception>
#include <optional>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "lister/item_list.h"
#include "lister/lister.h"
#include "lister/local_item.h"
#include "ship_book/ledger.h"

namespace sh::lister {

namespace {

// Adds the entry unless the id is listed; true when it was added.
bool register_item(Lister& lister, const std::string& item_id, const Json& entry_fields) {
    bool added = false;
    edit_items_if(lister.item_shelf(), [&](Json items) -> std::optional<Json> {
        for (const Json& it : items) {
            // Returning no list means there is nothing to save, and added stays false.
            if (it["item_id"] == item_id) return std::nullopt;
        }
        items.push_back(normalize_item(entry_fields, now()));
        added = true;
        return items;
    });
    return added;
}

}  // namespace

void after_publish(Lister& lister, const std::string& raw_id, const Json& raw_target) {
    const std::string item_id(py_strip(raw_id));
    if (item_id.empty()) return;
    // A target or template that is not an object is swapped for an empty one, so the item is still
    // registered, just with blank fields.
    const Json& target = raw_target.is_object() ? raw_target : lenient::empty_object();
    const Json& tpl_value = lenient::member_or_null(target, "template");
    const Json& tpl = tpl_value.is_object() ? tpl_value : lenient::empty_object();
    const std::string account_id = lenient::member_trimmed_if_truthy(target, "account_id");
    const std::string account_name = lenient::member_trimmed_if_truthy(target, "account_name");
    const std::string title = lenient::member_trimmed_if_truthy(tpl, "title");
    // Shown in the reminder only: the account's name, else its id, else the word for local.
    const std::string label = !account_name.empty() ? account_name : !account_id.empty() ? account_id : "本地";

    bg::run_guarded(LogLevel::warning, fmt::format("[新商品登记] 商品 {} 加入本地清单失败: ", item_id), [&] {
        Json entry = Json::object();
        entry["item_id"] = item_id;
        entry["title"] = title;
        entry["account_id"] = account_id;
        entry["account_name"] = account_name;
        const Json& price = lenient::member_or_null(tpl, "price");
        // A missing, null or empty price is stored as the number 0.
        entry["price"] = lenient::is_present(price) ? price : Json(0);
        entry["status"] = "ON_SALE";
        entry["source"] = "publish";
        entry["online"] = true;
        entry["added_at"] = now();
        // An id that is already listed keeps its existing entry, and nothing is logged for it.
        if (register_item(lister, item_id, entry))
            log_info("[新商品登记] 商品 {} 已加入本地清单（来源：发布）", item_id);
    });

    // ship_cfg never fails: an unreadable section reads as empty
    const Json ship = ship_book::ship_cfg(*lister.config());
    if (ship_book::has_rule(ship, item_id)) {
        log_info("[新商品登记] 商品 {} 已有启用的发货规则，可自动发货", item_id);
        return;
    }
    if (ship_book::mode_of(ship, item_id) == ship_book::kModeManual) {
        log_info("[新商品登记] 商品 {} 你选择的是「我自己发货」，不再提醒配规则", item_id);
        return;
    }
    log_warning(
        "[发货规则缺失] 新商品 {}（{}）还没有**启用**的发货规则 —— 买家付款后不会自动发货。请到「自动发货」页配置规则，"
        "或点「我自己发货」关掉这个提醒",
        item_id, title.empty() ? std::string("无标题") : title);
    // The notifier may be absent. The warning above has been logged by then, so the reminder still
    // leaves a trace.
    auto notifier = host::notifier_service();
    if (!notifier) return;
    bg::run_guarded(LogLevel::warning,
                    "[新商品登记] 提醒通知发送失败: ", [&] { notifier->item_need_rule(label, item_id, title); });
}

}  // namespace sh::lister
