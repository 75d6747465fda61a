#include "lister/instance.h"

#include <mutex>
#include <utility>

namespace sh::lister {

namespace {

// Never destroyed: the engine must not be torn down by static destruction
// while its worker or a host thread may still use it.
std::mutex& slot_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<Lister>& slot() {
    static auto* s = new std::shared_ptr<Lister>;
    return *s;
}

}  // namespace

std::shared_ptr<Lister> current_lister() {
    std::lock_guard lk(slot_mutex());
    return slot();
}

std::shared_ptr<Lister> install_lister(std::shared_ptr<Lister> lister) {
    std::lock_guard lk(slot_mutex());
    // the old engine leaves with the caller, not inside the lock
    return std::exchange(slot(), std::move(lister));
}

}  // namespace sh::lister
