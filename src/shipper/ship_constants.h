#pragma once
// The shipper's fixed vocabulary that is its own: the pause between delivery
// messages and the patterns that find an item id or an order number in the
// raw text of a trade push. Bound once, never read from the configuration.
#include <array>
#include <string_view>

namespace sh::ship {

// Seconds of pause before every message of a delivery but the first.
inline constexpr double kSegDelay = 1.2;

// Tried in this order; the first pattern that matches anywhere wins, so a key
// earlier in the list beats one that stands earlier in the text.
inline constexpr std::array<std::string_view, 4> kItemIdPatterns = {
    R"("itemId"\s*:\s*"?(\d{6,20}))",
    R"("item_id"\s*:\s*"?(\d{6,20}))",
    R"("itemid"\s*:\s*"?(\d{6,20}))",
    R"("auctionId"\s*:\s*"?(\d{6,20}))",
};

inline constexpr std::array<std::string_view, 3> kOrderIdPatterns = {
    R"("orderId"\s*:\s*"?(\d{6,30}))",
    R"("bizOrderId"\s*:\s*"?(\d{6,30}))",
    R"("tradeId"\s*:\s*"?(\d{6,30}))",
};

}  // namespace sh::ship
