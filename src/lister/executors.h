#pragma once
// The per-target executors of the task run: take-down and re-price
// (executors_edit.cpp), publish and copy with the multi-stock fallback
// (executors_publish.cpp). Each ends with exactly one record_result, unless
// an unexpected exception leaves it (the run then records the target).
// Expected failures are records, never exceptions.
//
// Threads: the worker thread "lister" only, GIL released, no core lock held
// while the marketplace is asked.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "lister/tasks.h"

namespace sh::market {
class MarketApis;
}

namespace sh::lister {

class Lister;

void do_offshelf(Lister& lister, const TaskPtr& task, const TargetPtr& target);
void do_edit_price(Lister& lister, const TaskPtr& task, const TargetPtr& target);
void do_publish(Lister& lister, const TaskPtr& task, const TargetPtr& target);
void do_copy(Lister& lister, const TaskPtr& task, const TargetPtr& target);

// Whether this target only rehearses: its task was created in dry run, or the
// switch is on now. A switch turned off mid-batch never makes a rehearsal
// real; one turned on stops the real writes from the next target on.
bool rehearses(Lister& lister, const TaskPtr& task);
// Records the target as a dry success ("演练模式未提交").
void record_rehearsal(Lister& lister, const TaskPtr& task, const TargetPtr& target);

// A new price in yuan, or the text of its refusal: "价格无效" (no number, a
// truth value, not finite), "价格必须大于 0", "价格超上限（99999999）".
struct PriceReading {
    double price = 0;
    std::string error;
};
PriceReading read_new_price(const Json& raw);

// The new item id of a submission result: "itemId", "item_id", "id" at the
// top level, then inside "data"; the first true value as text; "" else.
std::string extract_item_id(const Json& res);

// Whether the result's "error" text holds "MULTI_INVENTORY" (exact case).
bool is_multi_stock_reject(const Json& res);

// The submission step shared by publish and copy: the throttle, the cancel
// test, the rehearsal switch read again (it may have come on while the
// throttle waited: then nothing is sent), publish_item, and for a
// multi-stock refusal of a stock above 1 (a whole number of any size) one
// immediate resubmission with stock 1 (the category is remembered). A
// request that may already have arrived is never submitted again. `tpl` is
// the executor's own template, changed in place; `rebuild` builds a payload
// from it as it is then.
struct Submission {
    Json result;             // of the last request sent, or {"error": "任务已取消"}
    std::string stock_note;  // "" unless the resubmission was made
    bool sent = false;       // a publish request went out
    bool rehearsed = false;  // the switch turned to rehearsal during the wait: nothing went out
};
Submission publish_maybe_single_stock(Lister& lister, const TaskPtr& task, Json& tpl, const std::string& label,
                                      const Json& payload, market::MarketApis& apis,
                                      const std::function<Json()>& rebuild);

// The text of a failed result's "error", cut to 200 characters; "未知错误"
// when it carries none.
std::string failure_text(const Json& res);

}  // namespace sh::lister
