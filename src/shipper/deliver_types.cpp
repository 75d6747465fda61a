/*
 * Checks and labels delivery types by exact, case-sensitive search of the two constant tables, so
 * "Text" is not a type.
 */
#include "shipper/deliver_types.h"

#include <algorithm>

namespace sh::ship {

bool is_deliver_type(std::string_view type) {
    return std::find(DELIVER_TYPES.begin(), DELIVER_TYPES.end(), type) != DELIVER_TYPES.end();
}

std::string_view deliver_label(std::string_view type) {
    for (const auto& [t, label] : DELIVER_TYPE_LABEL)
        if (t == type) return label;
    return type;
}

}  // namespace sh::ship
