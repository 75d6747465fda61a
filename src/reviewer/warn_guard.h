#pragma once
// The scheduler's per-tick and per-entry guard: a failure costs one warning
// line (prefix + the exception's text) and the work goes on; the forced
// unwind of a cancelled thread passes, as it must.
//
// Threads: any.
#include <cxxabi.h>

#include <exception>
#include <string_view>

#include "base/log.h"
#include "host/config_store.h"

namespace sh::review {

// False when `job` threw (logged).
template <typename Job>
__attribute__((no_sanitize("null"))) bool warn_on_failure(std::string_view prefix, Job&& job) {
    try {
        job();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        log_warning("{}{}", prefix, host::shown_error(e));
    } catch (...) {
        log_warning("{}unknown error", prefix);
    }
    return false;
}

}  // namespace sh::review
