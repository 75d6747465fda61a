#pragma once
// The host's safety filter: the buyer black and white lists. The live client
// builds one per account on the configuration store and the account hub hands
// the same object to the shipper.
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
