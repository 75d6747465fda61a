// The lookups of the shipper's neighbours.
#include "shipper/neighbours.h"

#include "base/background.h"

namespace sh::ship {

// Each lookup runs the neighbour's code inside run_quietly and returns a pointer declared outside
// it, so a call that throws before the assignment leaves that pointer null.
std::shared_ptr<ListerPort> lister_safe(const Neighbours& neighbours) {
    if (!neighbours.lister) return nullptr;
    std::shared_ptr<ListerPort> lister;
    bg::run_quietly([&] { lister = neighbours.lister(); });
    return lister;
}

std::shared_ptr<market::MarketApis> apis_safe(const Neighbours& neighbours, std::string_view account_id) {
    auto lister = lister_safe(neighbours);
    if (!lister) return nullptr;
    std::shared_ptr<market::MarketApis> apis;
    bg::run_quietly([&] {
        // Without a pair the assignment is skipped, so callers cannot tell it from a null client.
        if (auto pair = lister->apis_for(account_id)) apis = pair->first;
    });
    return apis;
}

}  // namespace sh::ship
