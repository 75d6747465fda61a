// A host thread that drops the last owner of core threads (a binding's object
// the host let go) waits for those threads while it holds the host's lock,
// and those threads take that lock in their jobs' host calls and in their
// last step. Here the host's lock is a mutex: the destroying thread holds it,
// the jobs and the last step take it, and the waiting rule lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/background.h"
#include "live_link/serial_worker.h"
#include "live_link/worker_pool.h"

using namespace sh;
using namespace std::chrono_literals;

namespace {

std::mutex host_lock;

void let_go_while(const std::function<void()>& wait) {
    host_lock.unlock();
    wait();
    host_lock.lock();
}

void host_call() { std::lock_guard lk(host_lock); }

struct HostLockRules {
    HostLockRules() {
        bg::set_waiting_rule(&let_go_while);
        bg::set_last_step(&host_call);
    }
    ~HostLockRules() {
        bg::set_waiting_rule(nullptr);
        bg::set_last_step(nullptr);
    }
};

// Runs drop() on a thread that holds the host's lock, as a binding's
// destructor does; false when it has not returned within the bound (the
// thread is then left behind, blocked: the test has failed).
bool dropped_in_time(std::function<void()> drop) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([drop = std::move(drop), done] {
        std::lock_guard lk(host_lock);
        drop();
        done->set_value();
    }).detach();
    return finished.wait_for(10s) == std::future_status::ready;
}

}  // namespace

TEST(ThreadOwners, DroppingAnOwnerWithTheHostLockHeldLetsItsThreadsEnd) {
    const HostLockRules rules;
    struct Case {
        const char* what;
        std::function<std::function<void()>()> make;  // starts the work, answers how the owner is dropped
    };
    const Case cases[] = {
        {"an order worker inside a host call",
         [] {
             auto worker = std::make_shared<live::SerialWorker>("orders-test", "job failed: ");
             worker->post([] {
                 std::this_thread::sleep_for(20ms);  // the owner is being dropped meanwhile
                 host_call();
             });
             return std::function<void()>([worker]() mutable { worker.reset(); });
         }},
        {"an order worker at its last step",
         [] {
             auto worker = std::make_shared<live::SerialWorker>("orders-test", "job failed: ");
             worker->post([] { host_call(); });
             return std::function<void()>([worker]() mutable { worker.reset(); });
         }},
        {"an AI pool whose workers called the host",
         [] {
             auto pool = std::make_shared<live::WorkerPool>(2, "ai-test", "job failed: ");
             for (int i = 0; i < 4; ++i) pool->submit([] { host_call(); });
             return std::function<void()>([pool]() mutable { pool.reset(); });
         }},
    };
    for (const Case& c : cases) {
        std::function<void()> drop;
        {
            std::lock_guard lk(host_lock);  // the work starts while the host runs, as it does
            drop = c.make();
        }
        EXPECT_TRUE(dropped_in_time(std::move(drop))) << c.what;
    }
}
