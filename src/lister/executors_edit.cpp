// Take-down and re-price: one marketplace request per item at most; a dry
// run asks the provider but never the marketplace.
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/executors.h"
#include "lister/lister.h"
#include "lister/lister_constants.h"
#include "lister/price_rule.h"
#include "lister/templates.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

// The texts of one target that both executors need. The label serves the log lines and falls back
// to the account id when the account has no name.
struct ItemTarget {
    std::string account_id, account_name, item_id;
    const std::string& label() const { return account_name.empty() ? account_id : account_name; }
};

// A missing or false-like member becomes an empty text, which is why the executors can test for a
// missing item id with empty().
ItemTarget item_target(const Json& it) {
    return ItemTarget{lenient::member_text_if_truthy(it, "account_id"),
                      lenient::member_text_if_truthy(it, "account_name"),
                      lenient::member_text_if_truthy(it, "item_id")};
}

// The mere presence of "error" means refusal, even if its value is null or empty. An answer that
// is not a record is refused too, and failure_text then gives its fixed text.
bool accepted(const Json& res) { return res.is_object() && !res.contains("error"); }

}  // namespace

bool rehearses(Lister& lister, const TaskPtr& task) { return task->dry_run || lister.dry_run(); }

void record_rehearsal(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    record_result(lister, task, target, true, "演练模式未提交", "", TargetRoad::rehearsed);
}

std::string failure_text(const Json& res) {
    const Json* e = res.is_object() ? lenient::find_member(res, "error") : nullptr;
    if (!e) return "未知错误";
    return std::string(utf8_prefix(lenient::host_text(*e), 200));
}

PriceReading read_new_price(const Json& raw) {
    const CheckedPrice p = check_price(raw);
    // The unreadable case must come first, since there is no number to compare then. A price read
    // as -5 is refused as not above 0, before the ceiling is considered. The two later refusals
    // still carry the number, so callers have to look at `error` and not at `price`.
    if (p.check == PriceCheck::unreadable) return {0, "价格无效"};
    if (p.value <= 0) return {p.value, "价格必须大于 0"};
    if (p.check == PriceCheck::over_ceiling) return {p.value, "价格超上限（99999999）"};
    return {p.value, ""};
}

void do_offshelf(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    const ItemTarget it = item_target(target->value);
    // record_result returns nothing; returning the call records the target and leaves in one step,
    // which keeps it to one record per path.
    if (it.item_id.empty()) return record_result(lister, task, target, false, "缺少商品 ID");
    auto client = lister.apis_for(it.account_id);
    // The rehearsal test stands before the client test, so a rehearsal is recorded as a dry
    // success even when the account has no usable client. It also has to stay above the request,
    // which would otherwise really go out.
    if (rehearses(lister, task)) {
        log_info("[演练] 将下架账号「{}」商品 {}", it.label(), it.item_id);
        return record_rehearsal(lister, task, target);
    }
    if (!client.apis) return record_result(lister, task, target, false, client.refusal(NO_CLIENT_ERROR));
    const Json res = client.apis->offshelf_item(Json(it.item_id));
    if (accepted(res)) {
        log_info("下架成功 -> 商品 {}", it.item_id);
        return record_result(lister, task, target, true, "", it.item_id, TargetRoad::submitted);
    }
    // Both outcomes after the request are recorded as submitted, the refusal included, because the
    // marketplace was asked; the failures above leave that argument out.
    record_result(lister, task, target, false, failure_text(res), "", TargetRoad::submitted);
}

void do_edit_price(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    const ItemTarget it = item_target(target->value);
    const Json raw_price = lenient::member_or_null(target->value, "price");
    if (it.item_id.empty()) return record_result(lister, task, target, false, "缺少商品 ID");
    // The price is checked before the account's client is looked up, so a bad price fails a
    // rehearsal as well and costs no provider call.
    const PriceReading price = read_new_price(raw_price);
    if (!price.error.empty()) return record_result(lister, task, target, false, price.error);
    auto client = lister.apis_for(it.account_id);
    if (rehearses(lister, task)) {
        log_info("[演练] 将改价账号「{}」商品 {} -> {}", it.label(), it.item_id, py_float_repr(price.price));
        return record_rehearsal(lister, task, target);
    }
    if (!client.apis) return record_result(lister, task, target, false, client.refusal(NO_CLIENT_ERROR));
    // The number sent is the one that passed read_new_price, not the raw value of the target, so
    // what was checked, logged and submitted is the same price.
    const Json res = client.apis->edit_price(Json(it.item_id), Json(price.price));
    if (accepted(res)) {
        log_info("改价成功 -> 商品 {} = {}", it.item_id, py_float_repr(price.price));
        return record_result(lister, task, target, true, "", it.item_id, TargetRoad::submitted);
    }
    record_result(lister, task, target, false, failure_text(res), "", TargetRoad::submitted);
}

}  // namespace sh::lister
