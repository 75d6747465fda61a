#include "ports/review_queue.h"

#include <mutex>
#include <utility>

namespace sh::ports {

namespace {
std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<ReviewQueue>& slot() {
    static std::shared_ptr<ReviewQueue> s;
    return s;
}
}  // namespace

void set_review_queue(std::shared_ptr<ReviewQueue> queue) {
    std::shared_ptr<ReviewQueue> old;
    {
        std::lock_guard lk(slot_mutex());
        old = std::exchange(slot(), std::move(queue));
    }
    // the replaced instance may be destroyed here, outside the lock
}

std::shared_ptr<ReviewQueue> review_queue() {
    std::lock_guard lk(slot_mutex());
    return slot();
}

}  // namespace sh::ports
