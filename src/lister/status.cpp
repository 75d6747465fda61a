/*
 * Sums up the task table and joins it with the configuration and the worker's state. tally_of
 * reduces each record to a plain copy, and lister_status adds up those copies once the lock is
 * free. The counts and the queue length therefore belong to one moment, while the switches,
 * templates and worker state are read later and may be newer.
 */
#include "lister/status.h"

#include <mutex>
#include <vector>

#include "base/lenient.h"
#include "lister/lister_constants.h"
#include "lister/task_record.h"
#include "lister/templates.h"
#include "lister/worker.h"

namespace sh::lister {

namespace {

// A fraction is cut, so 2.9 counts as 2. A text is not parsed: "3" counts as 0.
std::int64_t count_of(const Json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    return 0;
}

// The fallback covers only a value that is not present; a present one that cannot be converted
// throws through lister_status.
std::int64_t whole_or(const Json& v, std::int64_t fallback) {
    return lenient::is_present(v) ? lenient::host_int(v) : fallback;
}

}  // namespace

TaskTally tally_of(const Json& task) {
    TaskTally t;
    t.id = lenient::text_or_empty(lenient::member_or_null(task, "id"));
    t.status = lenient::text_or_empty(lenient::member_or_null(task, "status"));
    t.ok = count_of(lenient::member_or_null(task, "ok"));
    t.fail = count_of(lenient::member_or_null(task, "fail"));
    return t;
}

Json lister_status(const Lister& lister) {
    std::vector<TaskTally> snapshot;
    size_t queued = 0;
    {
        std::lock_guard lk(lister.lock());
        snapshot.reserve(lister.tasks.size());
        for (const auto& task : lister.tasks.order) snapshot.push_back(tally_of(task->record));
        queued = lister.tasks.queue.size();
    }
    // These add up targets, not tasks: two tasks with 3 and 5 successes give 8.
    std::int64_t ok = 0, fail = 0;
    Json running = Json::array();
    for (const auto& t : snapshot) {
        ok += t.ok;
        fail += t.fail;
        if (t.status == "running") running.push_back(t.id);
    }

    const Json cfg = lister.cfg();
    Json modes = Json::array();
    for (auto m : DELIVERY_MODES) modes.push_back(std::string(m));
    Json stuff = Json::object();
    for (const auto& [label, code] : STUFF_STATUS) stuff[std::string(label)] = code;
    Json defaults = Json::object();
    defaults["delivery"] = lenient::member_or_null(cfg, "delivery");
    defaults["postage"] = lenient::member_or_null(cfg, "postage");
    // Reduced to true or false, while delivery and postage above go out as stored, null when
    // missing.
    defaults["can_self_pickup"] = lenient::is_present(lenient::member_or_null(cfg, "can_self_pickup"));
    defaults["stuff_status"] = whole_or(lenient::member_or_null(cfg, "stuff_status"), 100);
    defaults["default_stock"] = whole_or(lenient::member_or_null(cfg, "default_stock"), 1);

    Json out = Json::object();
    out["enabled"] = lister.enabled();
    out["dry_run"] = lister.dry_run();
    out["templates"] = templates_of(cfg).size();
    out["tasks"] = snapshot.size();
    out["queued"] = queued;
    out["running"] = std::move(running);
    out["ok"] = ok;
    out["fail"] = fail;
    // worker_alive takes a non-const Lister, hence the cast in this const reader.
    out["alive"] = worker_alive(const_cast<Lister&>(lister));
    out["delivery_modes"] = std::move(modes);
    out["stuff_status"] = std::move(stuff);
    out["defaults"] = std::move(defaults);
    return out;
}

}  // namespace sh::lister
