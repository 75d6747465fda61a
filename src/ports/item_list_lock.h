#pragma once
// The one lock of the local item list (the configuration's listing.my_items):
// every read-change-write of that list, in whichever deliverable, holds it so
// that no writer's edit is lost to another's. It is process-wide because the
// list is.
//
// Threads: take it with the GIL released and never call a host provider or
// the marketplace while holding it (the configuration store is fine). It is
// not re-entrant.
#include <mutex>

namespace sh::ports {

std::mutex& item_list_mutex();

}  // namespace sh::ports
