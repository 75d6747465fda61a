#pragma once
// The host's safety filter: the buyer black and white lists. The live client
// builds one per account on the configuration store and the account hub hands
// the same object to the shipper. An answer is the host's truth value of what
// the filter returned; a raising filter is a HostError for the caller.
//
// Threads: asked from the connection thread and the shipper's threads at
// once, never with the GIL held or a core lock taken; the Python adapter takes
// the GIL for each call alone.
#include <string_view>

namespace sh::host {

class SafetyFilter {
public:
    virtual ~SafetyFilter() = default;
    // The host's truth value of its answer for this buyer key.
    virtual bool is_blacklisted(std::string_view user_id) = 0;
    virtual bool is_whitelisted(std::string_view user_id) = 0;
};

}  // namespace sh::host
