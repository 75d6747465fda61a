/*
 * Turns a request into a queued task: the input is cleaned, one target is built per account or
 * item, and new_task stores them. The two list-based forms first match the requested ids against
 * the local item list, take account and title from there, and then hand over to the plain form,
 * which tests the master switch. Refusals are decided before new_task is called, and an empty set
 * of targets is always refused, so no task is made without something to do.
 */
#include "lister/submissions.h"

#include <unordered_map>

#include "base/lenient.h"
#include "base/pyish.h"
#include "lister/executors.h"
#include "lister/lister.h"
#include "lister/lister_constants.h"
#include "lister/listing_config.h"
#include "lister/templates.h"

namespace sh::lister {

namespace {

constexpr const char* kSwitchOff = "商品上架未启用，请先到「商品上架」页打开总开关";
constexpr const char* kNotListed = "选中的商品不在本地清单里，请先添加";

Json refusal(std::string text) { return Json{{"error", std::move(text)}}; }

// Wraps a value as a target with the second field left at its default, for targets that no `make`
// builds.
TargetPtr plain(Json value) { return std::make_shared<TaskTarget>(TaskTarget{std::move(value), {}}); }

Json submitted(const TaskPtr& task) {
    Json out = Json::object();
    out["ok"] = true;
    out["task_id"] = task->id;
    // Counts the targets kept, not those requested: 60 accounts under a cap of 50 report 50.
    out["total"] = static_cast<std::int64_t>(task->items.size());
    out["dry_run"] = task->record["dry_run"];
    return out;
}

// "x.get(a) or x.get(b) or ''", turned into text and trimmed.
std::string first_set(const Json& rec, const char* a, const char* b) {
    // The choice is made before trimming. An empty `a` falls through to `b`, but an `a` of blanks
    // only is taken and ends as an empty text.
    const Json* v = lenient::truthy_member(rec, a);
    if (!v) v = lenient::truthy_member(rec, b);
    return v ? std::string(py_strip(lenient::host_text(*v))) : std::string();
}

std::string trimmed_id(const Json& rec) { return lenient::member_trimmed_if_truthy(rec, "item_id"); }

// item_id -> LocalItem; a later entry with the same id wins.
std::unordered_map<std::string, Json> listed_items(Lister& lister) {
    std::unordered_map<std::string, Json> out;
    for (Json& it : lister.my_items()) {
        // The id is copied out in its own statement because the next line moves away the record
        // that holds it.
        std::string id = it["item_id"].get<std::string>();
        out[std::move(id)] = std::move(it);
    }
    return out;
}

Json listed_target(const Json& item, const std::string& id, const std::string& account_id) {
    Json t = Json::object();
    // The owner stored in the local list wins; the caller's account_id serves only an entry that
    // has none.
    const std::string owner = lenient::member_text_if_truthy(item, "account_id");
    t["account_id"] = owner.empty() ? account_id : owner;
    t["account_name"] = lenient::member_text_if_truthy(item, "account_name");
    t["item_id"] = id;
    return t;
}

Json with_missing(Json answer, const Json& missing) {
    // Only a successful answer gets the list of unknown ids; a refusal passes through unchanged.
    if (answer.is_object() && lenient::is_present(lenient::member_or_null(answer, "ok")) && !missing.empty())
        answer["missing"] = missing;
    return answer;
}

}  // namespace

// Accepts records and bare ids side by side: {"id": " 7 ", "name": "A"} gives account_id "7" with
// name "A", and a bare 7 gives "7" with an empty name.
Json norm_accounts(const Json& accounts) {
    Json out = Json::array();
    if (!lenient::is_present(accounts)) return out;
    for (const Json& a : lenient::elements_of(accounts)) {
        std::string id, name;
        if (a.is_object()) {
            id = first_set(a, "account_id", "id");
            name = first_set(a, "account_name", "name");
        } else {
            id = lenient::trimmed_text_or_empty(a);
        }
        if (id.empty()) continue;
        out.push_back(Json{{"account_id", id}, {"account_name", name}});
    }
    return out;
}

std::int64_t max_per_task(const Json& value) {
    if (!lenient::is_present(value)) return 50;
    const std::int64_t n = lenient::exact_int(value);
    // a negative count is taken as no count at all
    return n > 0 ? n : 50;
}

Json submit_publish(Lister& lister, const Json& raw_tpl, const Json& accounts, const std::string& title_override,
                    const TargetMaker& make) {
    // Tested before the switch, so this message wins when both refusals apply.
    if (accounts.is_string()) return refusal(std::string(ACCOUNTS_NOT_A_LIST_ERROR));
    if (!lister.enabled()) return refusal(kSwitchOff);
    const std::int64_t cap = max_per_task(listing_member(*lister.config(), "max_per_task"));
    Json targets_accounts = norm_accounts(accounts);
    // Accounts past the cap are dropped from the end without an error. Repeated accounts are kept
    // by norm_accounts, so each repeat uses up a place.
    if (static_cast<std::int64_t>(targets_accounts.size()) > cap)
        targets_accounts.erase(targets_accounts.begin() + cap, targets_accounts.end());
    // checked as read from the caller's record: what normalising turns to 0 is refused as given
    ListingTemplate normal = read_listing_template(raw_tpl);
    // Applied before the check, so the title that is judged is the one the targets will carry. An
    // override of blanks only replaces the template's title with an empty text.
    if (!title_override.empty()) normal.title = std::string(py_strip(title_override));
    if (auto problem = template_problem(normal)) return refusal(*problem);
    const Json tpl = to_json(normal);
    if (targets_accounts.empty()) return refusal("没有可用的目标账号");
    std::vector<TargetPtr> targets;
    // Each target gets its own copy of the normalised template, so what is queued does not depend
    // on later changes to the caller's record.
    for (const Json& a : targets_accounts) {
        Json t = Json{{"account_id", a["account_id"]}, {"account_name", a["account_name"]}, {"template", tpl}};
        // Calling an empty std::function would throw, so `make` is tested first.
        targets.push_back(make ? make(std::move(t)) : plain(std::move(t)));
    }
    std::string name = lenient::member_text_if_truthy(tpl, "name");
    if (name.empty()) name = lenient::member_text_if_truthy(tpl, "title");
    return submitted(new_task(lister, "publish", std::move(targets), Json{{"template_name", name}}));
}

Json submit_offshelf(Lister& lister, const std::vector<TargetPtr>& items) {
    if (!lister.enabled()) return refusal(kSwitchOff);
    std::vector<TargetPtr> targets;
    for (const auto& it : items) {
        // Null pointers, values that are not records and records without an id are dropped
        // silently. The rest are passed on as the same shared objects, not as copies.
        if (it && it->value.is_object() && !trimmed_id(it->value).empty()) targets.push_back(it);
    }
    if (targets.empty()) return refusal("没有可下架的商品");
    return submitted(new_task(lister, "offshelf", std::move(targets), Json::object()));
}

// With ids "a" and "b" of which only "a" is listed, one target is submitted and the answer has
// missing ["b"]. A repeated id gives repeated targets. Since the switch is tested last, in
// submit_offshelf, a request with no listed id is answered with kNotListed even when the switch is
// off.
Json submit_offshelf_from_list(Lister& lister, const Json& item_ids, const std::string& account_id) {
    if (item_ids.is_string()) return refusal(std::string(IDS_NOT_A_LIST_ERROR));
    std::vector<std::string> ids;
    if (lenient::is_present(item_ids)) {
        for (const Json& raw : lenient::elements_of(item_ids)) {
            std::string id = lenient::trimmed_text_or_empty(raw);
            if (!id.empty()) ids.push_back(std::move(id));
        }
    }
    if (ids.empty()) return refusal("没有选中的商品");
    const auto listed = listed_items(lister);
    std::vector<TargetPtr> targets;
    Json missing = Json::array();
    for (const auto& id : ids) {
        auto found = listed.find(id);
        if (found == listed.end()) {
            missing.push_back(id);
            continue;
        }
        Json t = listed_target(found->second, id, account_id);
        t["title"] = lenient::member_text_if_truthy(found->second, "title");
        targets.push_back(plain(std::move(t)));
    }
    if (targets.empty()) return refusal(kNotListed);
    return with_missing(submit_offshelf(lister, targets), missing);
}

// Entries without an id are ignored, while entries with an id but a refused price are counted as
// skipped. One of each plus one good entry gives total 1 and skipped 1.
Json submit_edit_price(Lister& lister, const Json& items) {
    if (!lister.enabled()) return refusal(kSwitchOff);
    std::vector<TargetPtr> valid;
    std::int64_t skipped = 0;
    if (lenient::is_present(items)) {
        for (const Json& it : lenient::elements_of(items)) {
            if (!it.is_object() || trimmed_id(it).empty()) continue;
            // refused before any conversion, as the executor refuses them
            const PriceReading price = read_new_price(lenient::member_or_null(it, "price"));
            if (!price.error.empty()) {
                ++skipped;
                continue;
            }
            Json copy = it;
            // The target carries the converted price in place of what the caller wrote; the
            // entry's other fields stay as they were.
            copy["price"] = price.price;
            valid.push_back(plain(std::move(copy)));
        }
    }
    // The count tells the two empty cases apart: entries were there but their prices were refused,
    // or there was nothing to re-price.
    if (valid.empty()) return refusal(skipped > 0 ? "所有条目都缺少有效的新价格（必须大于 0）" : "没有可改价的商品");
    Json out = submitted(new_task(lister, "edit_price", std::move(valid), Json{{"skipped", skipped}}));
    out["skipped"] = skipped;
    return out;
}

Json submit_edit_price_from_list(Lister& lister, const Json& changes, const std::string& account_id) {
    const auto listed = listed_items(lister);
    Json targets = Json::array();
    Json missing = Json::array();
    if (lenient::is_present(changes)) {
        for (const Json& ch : lenient::elements_of(changes)) {
            if (!ch.is_object()) continue;
            const std::string id = trimmed_id(ch);
            if (id.empty()) continue;
            auto found = listed.find(id);
            if (found == listed.end()) {
                missing.push_back(id);
                continue;
            }
            Json t = listed_target(found->second, id, account_id);
            // Passed on unjudged, as null when absent; submit_edit_price decides on it and counts
            // the refused ones as skipped.
            t["price"] = lenient::member_or_null(ch, "price");
            t["title"] = lenient::member_text_if_truthy(found->second, "title");
            targets.push_back(std::move(t));
        }
    }
    if (targets.empty()) return refusal(kNotListed);
    return with_missing(submit_edit_price(lister, targets), missing);
}

// Makes one copy target per account. Unlike publishing, the template is stored as handed over,
// without normalising, and only its title is required here.
Json submit_copy(Lister& lister, const Json& src_item_id, const Json& tpl, const Json& accounts,
                 const TargetMaker& make) {
    if (accounts.is_string()) return refusal(std::string(ACCOUNTS_NOT_A_LIST_ERROR));
    if (!lister.enabled()) return refusal(kSwitchOff);
    if (!lenient::is_present(src_item_id)) return refusal("缺少源商品 ID");
    // An absent template is treated as an empty record, so it is refused for its missing title.
    const Json& template_value = lenient::is_present(tpl) ? tpl : lenient::empty_object();
    if (!template_value.is_object() || !lenient::is_present(lenient::member_or_null(template_value, "title")))
        return refusal("源商品信息不完整（缺少标题）");
    std::vector<TargetPtr> targets;
    for (const Json& a : norm_accounts(accounts)) {
        Json t = Json{{"account_id", a["account_id"]},
                      {"account_name", a["account_name"]},
                      {"src_item_id", src_item_id},
                      {"template", template_value}};
        targets.push_back(make ? make(std::move(t)) : plain(std::move(t)));
    }
    if (targets.empty()) return refusal("没有可用的目标账号");
    // The source id is kept in the task's meta as well as in each target.
    return submitted(new_task(lister, "copy", std::move(targets), Json{{"src_item_id", src_item_id}}));
}

}  // namespace sh::lister
