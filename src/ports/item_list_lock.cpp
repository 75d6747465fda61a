#include "ports/item_list_lock.h"

namespace sh::ports {

std::mutex& item_list_mutex() {
    static std::mutex* mutex = new std::mutex;  // outlives every thread at exit
    return *mutex;
}

}  // namespace sh::ports
