#pragma once
// ListerStatus: the listing page's record of the switches, the template
// count, the task table's sums, the worker and the configured defaults.
//
// Threads: any thread, never with the GIL held. Holds Lister::lock() only to
// copy the task table's four fields and the queue length; the configuration
// is read after it is released. A stored stuff_status or default_stock that
// is no whole number throws (std::invalid_argument, std::overflow_error or
// lenient::TypeError).
#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

Json lister_status(const Lister& lister);

}  // namespace sh::lister
