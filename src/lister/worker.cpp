#include "lister/worker.h"

#include <chrono>
#include <exception>

#include "base/background.h"
#include "base/clock.h"
#include "base/log.h"
#include "lister/lister.h"
#include "lister/task_run.h"

namespace sh::lister {

namespace {

constexpr double kStopWait = 3.0;

// The exit hook's handle on one engine (held weakly by the registry).
class WorkerStopper final : public bg::Stoppable {
public:
    explicit WorkerStopper(std::weak_ptr<Lister> lister) : lister_(std::move(lister)) {}
    void request_stop() override {
        if (auto l = lister_.lock()) l->stop_event().set();
    }
    bool wait_stopped(double seconds) override {
        auto l = lister_.lock();
        if (!l) return true;
        std::unique_lock lk(l->worker.mutex);
        return l->worker.ended.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return !l->worker.running; });
    }

private:
    std::weak_ptr<Lister> lister_;
};

// The loop test: the decision to end is made under the worker mutex, where
// start looks.
bool keep_running(Lister& l) {
    std::lock_guard lk(l.worker.mutex);
    if (!l.stop_event().is_set()) return true;
    l.worker.running = false;
    l.worker.ended.notify_all();
    return false;
}

std::string next_task_id(Lister& l) {
    std::lock_guard lk(l.lock());
    if (l.tasks.queue.empty()) return {};
    std::string id = std::move(l.tasks.queue.front());
    l.tasks.queue.pop_front();
    return id;
}

void mark_failed(Lister& l, const TaskPtr& task) {
    change_task(l, task, [](ListingTask& t) {
        t.record["status"] = "failed";
        t.record["finished_at"] = now();
    });
}

void run_one(Lister& l, const std::string& id) {
    TaskPtr task = get_task(l, id);
    if (!task) return;
    {
        std::lock_guard lk(l.lock());
        if (task->status() != "pending") return;
    }
    // whatever a run throws, the worker lives on for the next task
    if (!bg::run_guarded(fmt::format("上架任务异常 [{}]: ", id), [&] { run_task(l, task); })) mark_failed(l, task);
}

void loop(const std::shared_ptr<Lister>& l) {
    l->stop_event().wait_for(3.0);
    while (keep_running(*l)) {
        const std::string id = next_task_id(*l);
        if (id.empty()) {
            l->stop_event().wait_for(1.5);
            continue;
        }
        run_one(*l, id);
    }
}

}  // namespace

void start_worker(const std::shared_ptr<Lister>& lister) {
    auto& w = lister->worker;
    {
        std::lock_guard lk(w.mutex);
        if (w.running) {
            // a worker that stop gave up on takes its work up again
            lister->stop_event().clear();
            w.attached = true;
            return;
        }
        lister->stop_event().clear();
        w.running = true;
        w.attached = true;
        if (!w.stopper) {
            w.stopper = std::make_shared<WorkerStopper>(lister);
            w.registration = bg::register_stoppable(w.stopper);
        }
        try {
            std::thread t = bg::start_thread(
                "lister",
                [lister] {
                    try {
                        loop(lister);
                    } catch (...) {
                        std::lock_guard lk2(lister->worker.mutex);
                        lister->worker.running = false;
                        lister->worker.ended.notify_all();
                        throw;
                    }
                },
                "上架线程异常退出: ");
            t.detach();
        } catch (...) {
            w.running = false;
            throw;
        }
    }
    log_info("商品上架引擎已启动（总开关={}，演练={}）", lister->enabled() ? "开" : "关",
             lister->dry_run() ? "开" : "关");
}

void stop_worker(Lister& lister) {
    lister.stop_event().set();
    auto& w = lister.worker;
    std::unique_lock lk(w.mutex);
    // real seconds: the wait is for a thread, not a step of the engine's clock
    w.ended.wait_for(lk, std::chrono::duration<double>(kStopWait), [&] { return !w.running; });
    w.attached = false;  // a worker still busy is forgotten; it ends after its task
}

bool worker_alive(Lister& lister) {
    std::lock_guard lk(lister.worker.mutex);
    return lister.worker.running && lister.worker.attached;
}

}  // namespace sh::lister
