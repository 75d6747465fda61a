#include "lister/instance.h"

#include <mutex>
#include <utility>

namespace sh::lister {

namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Lister>& slot() {
    static std::shared_ptr<Lister> s;
    return s;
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
