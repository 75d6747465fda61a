// The lookups of the shipper's neighbours.
#include "shipper/neighbours.h"

namespace sh::ship {

std::shared_ptr<ListerPort> lister_safe(const Neighbours& neighbours) {
    if (!neighbours.lister) return nullptr;
    try {
        return neighbours.lister();
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<market::MarketApis> apis_safe(const Neighbours& neighbours, std::string_view account_id) {
    auto lister = lister_safe(neighbours);
    if (!lister) return nullptr;
    try {
        auto pair = lister->apis_for(account_id);
        return pair ? pair->first : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace sh::ship
