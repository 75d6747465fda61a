// The items that the engine's own recent publish and copy tasks produced,
// read from the task table: the shipping ledger adds them to the local list,
// which may not know them yet.
#include <exception>
#include <unordered_set>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/config_store.h"
#include "lister/lister.h"

namespace sh::lister {

Json Lister::recent_published_items(std::int64_t limit) {
    Json out = Json::array();
    Json copies;
    // A failure to read the task list is logged and gives an empty array, so the caller can go on
    // with its other source.
    if (!bg::run_guarded(LogLevel::warning,
                         "[新商品登记] 读取发布任务清单失败，「待处理商品」可能少一批（本地清单这一路仍生效）: ", [&] {
                             copies = list_tasks(*this, 20);
                         }))
        return out;
    std::unordered_set<std::string> seen;
    for (const Json& copy : copies) {
        const std::string kind = lenient::member_text_if_truthy(copy, "kind");
        if (kind != "publish" && kind != "copy") continue;
        std::vector<TaskResult> results;
        // The task may have left the table since it was listed; it then adds no rows. The results
        // are copied under the lock so that the rows can be built without holding it.
        if (TaskPtr live = get_task(*this, lenient::member_text_if_truthy(copy, "id"))) {
            std::lock_guard lk(lock());
            results.assign(live->results.begin(), live->results.end());
        }
        for (const TaskResult& r : results) {
            if (!r.ok) continue;
            const std::string id(py_strip(r.item_id));
            // The first success for an id wins across all tasks read. Failed results are skipped
            // before this test, so they do not block a later success with the same id.
            if (id.empty() || !seen.insert(id).second) continue;
            // A result without a usable target still gives a row, with empty title and account
            // texts.
            const Json& target = r.target && r.target->value.is_object() ? r.target->value : lenient::empty_object();
            const Json* tpl = lenient::truthy_member(target, "template");
            Json row = Json::object();
            row["item_id"] = id;
            row["title"] = tpl ? lenient::member_trimmed_if_truthy(*tpl, "title") : std::string();
            row["account_id"] = lenient::member_trimmed_if_truthy(target, "account_id");
            row["account_name"] = lenient::member_trimmed_if_truthy(target, "account_name");
            row["ts"] = r.ts ? r.ts : 0.0;
            out.push_back(std::move(row));
            if (static_cast<std::int64_t>(out.size()) >= limit) return out;
        }
    }
    return out;
}

}  // namespace sh::lister
