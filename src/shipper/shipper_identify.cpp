// Item identification: the buyer's item context, the conversation list, the
// labelled guess, the diagnostic and the on-sale check.
#include <algorithm>
#include <set>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "market_apis/market_apis.h"
#include "shipper/identify.h"
#include "shipper/ship_config.h"
#include "shipper/shipper.h"

namespace sh::ship {

namespace {

// Works out which item a payment is for, from the most certain source to the least.
// recover_item_id tries the buyer's item context, then the conversation list; guess_item_id offers
// an item only when the account has a single one on sale. When recovery fails, it stores a note of
// what each source answered, and identify_diag later puts that note in front of its own findings
// for a person to read. The on-sale check stands apart and lets an item through whenever its state
// cannot be learned.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string_view or_dash(std::string_view cid) { return cid.empty() ? std::string_view("-") : cid; }

std::string error_text(const Json& error) {
    return error.is_string() ? error.get<std::string>() : lenient::host_text(error);
}

}  // namespace

std::optional<std::string> Shipper::item_from_context(std::string_view user_id, std::string_view cid) {
    const UserItemProvider provider = user_item_provider();
    if (!provider) return std::nullopt;
    // The user id is asked before the conversation id. A lookup that throws or answers empty moves
    // on to the next key, so one bad key does not hide the other's item.
    for (std::string_view key : {user_id, cid}) {
        if (key.empty()) continue;
        std::string item;
        try {
            item = provider(key);
        } catch (const std::exception& e) {
            log_warning("[商品反查] 读取买家商品上下文失败（{}）: {}", key, e.what());
            continue;
        }
        if (!item.empty()) return item;
    }
    return std::nullopt;
}

// Returns at the first source that names an item. The notes collect why each source came up empty
// and are stored only when both have failed, so a hit leaves the stored note as it was.
std::optional<std::string> Shipper::recover_item_id(std::string_view user_id, std::string_view /*raw_text*/,
                                                    std::string_view cid) {
    std::vector<std::string> notes;
    if (auto id = item_from_context(user_id, cid)) {
        log_info("[商品反查] 命中买家商品上下文 → 商品 {}（买家 {} / 会话 {}）", *id, user_id, or_dash(cid));
        return id;
    }
    notes.emplace_back("买家商品上下文=无");

    try {
        auto apis = apis_safe(account_id());
        if (!apis) {
            notes.emplace_back("会话反查所需接口不可用");
        } else {
            // One fetch for every key. The paying conversation decides; the
            // buyer's other conversations only when it is not listed.
            const Json listing = apis->session_sync();
            // Stays an empty array when the answer carries an error or no sessions, so the match
            // below finds nothing and the search ends in the ordinary failure note instead of an
            // exception.
            Json sessions = Json::array();
            if (listing.is_object() && listing.contains("error") && lenient::is_present(listing.at("error"))) {
                log_warning("[商品反查] 会话列表拉取失败，无法反查商品: {}", error_text(listing.at("error")));
            } else if (listing.is_object() && listing.contains("sessions")) {
                sessions = listing.at("sessions");
            }
            const BuyerKeys keys{buyer_id(user_id, cid), std::string(cid), std::string(user_id)};
            if (auto hit = match_conversation(sessions, keys)) {
                log_info("[商品反查] 会话列表命中 → 按 {} 反查到商品 {}", hit->key, hit->item_id);
                return hit->item_id;
            }
            notes.emplace_back("会话列表未命中该买家");
        }
    } catch (const std::exception& e) {
        notes.push_back(std::string("会话列表反查异常(") + e.what() + ")");
        log_warning("[商品反查] 会话列表反查失败: {}", e.what());
    }

    const std::string note = join(notes, "；");
    set_last_ident_note(note);
    log_warning("[商品反查] 所有来源都没能确定商品（买家 {} / 会话 {}）：{}", user_id, or_dash(cid), note);
    return std::nullopt;
}

std::optional<std::string> Shipper::guess_item_id() {
    try {
        auto lister = lister_safe();
        if (!lister) {
            log_warning("[商品推测] 本地商品清单不可用，无法推测");
            return std::nullopt;
        }
        const std::string account = account_id();
        const Json items = lister->my_items();
        // Sets, so an item listed twice counts once and the test for a single candidate works on
        // distinct ids.
        std::set<std::string> all, mine;
        if (items.is_array())
            for (const Json& item : items) {
                if (!on_sale_candidate(item)) continue;
                const std::string id = lenient::member_text_if_truthy(item, "item_id");
                all.insert(id);
                if (belongs_to(item, account)) mine.insert(id);
            }
        // With A, B and C on sale and only B belonging to this account, B is the guess. With B and
        // C both its own, or none at all, there is no guess, since picking one could deliver the
        // wrong goods.
        if (mine.size() == 1) {
            const std::string id = *mine.begin();
            log_warning(
                "[商品推测] 确定来源全失败后，按「本地清单仅 1 件在售」推测为商品 {}（账号 {}；清单共 {} 件在售） —— ⚠️ 这是推测，请核对该单实际商品",
                id, account.empty() ? "默认" : account, all.size());
            return id;
        }
        Json ids = Json::array();
        for (const auto& id : mine) ids.push_back(id);  // std::set: ascending as text
        log_warning("[商品推测] 无法推测：本账号在售候选 {}（{} 件，不具备唯一性；清单共 {} 件在售）",
                    mine.empty() ? std::string("空") : py_repr(ids), mine.size(), all.size());
        return std::nullopt;
    } catch (const std::exception& e) {
        log_warning("[商品推测] 失败: {}", e.what());
        return std::nullopt;
    }
}

// Builds one sentence from up to four parts, joined by "；" and closed with "。"; with no part at
// all it returns an empty string. The list and the rules are read under separate guards, so a
// failure in one still leaves the other's part.
std::string Shipper::identify_diag(std::string_view, std::string_view) {
    std::vector<std::string> parts;
    if (const std::string note = last_ident_note(); !note.empty()) parts.push_back("排查：" + note);
    // the diagnostic only helps; a failing list or rule read leaves its part out
    bg::run_quietly([&] {
        if (auto lister = lister_safe()) {
            const std::string account = account_id();
            const Json items = lister->my_items();
            size_t all = 0;
            std::vector<std::string> mine;
            if (items.is_array())
                for (const Json& item : items) {
                    if (!on_sale_candidate(item)) continue;
                    ++all;
                    if (belongs_to(item, account)) mine.push_back(lenient::member_text_if_truthy(item, "item_id"));
                }
            if (!mine.empty())
                parts.push_back(fmt::format("本账号在售商品（{} 件）：{}", mine.size(), join(mine, ", ")));
            // Five rows on sale with three of this account give 5 - 3 = 2 here. The part is left
            // out when the account id is empty or every row is the account's own.
            if (!account.empty() && all != mine.size())
                parts.push_back(fmt::format("另有 {} 件属于其他账号，已排除", all - mine.size()));
        }
    });
    bg::run_quietly([&] {
        const Json rules = ship_rules(store()->section("ship"));
        std::vector<std::string> ids;
        for (const Json& rule : rules) {
            if (!rule.is_object()) return;  // an unreadable rule list names no rule
            // A rule without the field counts as enabled; only a field that is there and reads as
            // off skips the rule.
            if (rule.contains("enabled") && !lenient::is_present(rule.at("enabled"))) continue;
            if (std::string id = lenient::member_text_if_truthy(rule, "item_id"); !id.empty())
                ids.push_back(std::move(id));
        }
        // Reached only when every rule was an object: the early return above also drops the ids
        // gathered before the unreadable rule.
        if (!ids.empty()) parts.push_back("已配置发货规则的商品：" + join(ids, ", "));
    });
    return parts.empty() ? std::string() : join(parts, "；") + "。";
}

// Blocks only on a listed status of OFF_SHELF or REJECT. An empty id, no lister, an unlisted item
// or a failed read gives true with an empty status, so trouble with the local list does not stop a
// delivery.
std::pair<bool, std::string> Shipper::check_item_online(std::string_view item_id) {
    if (item_id.empty()) return {true, ""};
    try {
        auto lister = lister_safe();
        if (!lister) return {true, ""};
        const Json items = lister->my_items();
        if (items.is_array())
            for (const Json& item : items) {
                if (lenient::member_text_if_truthy(item, "item_id") != item_id) continue;
                std::string status = lenient::member_text_if_truthy(item, "status");
                // A row without a status passes, and UNKNOWN lets the caller tell it from an item
                // that was not found.
                if (status.empty()) status = "UNKNOWN";
                return {status != "OFF_SHELF" && status != "REJECT", status};
            }
        return {true, ""};
    } catch (const std::exception& e) {
        log_debug("在售校验失败（忽略，放行）: {}", e.what());
        return {true, ""};
    }
}

}  // namespace sh::ship
