#pragma once
// The fixed values of the platform's shipping confirmation: the sold-order
// status that awaits shipment, the payment-time window, the markers that the
// resolution and the confirmation hand each other, and the deferred retry's
// pace. Plain constants; any thread may read them.
namespace sh::ship {

// The order status of sold orders that await shipment.
inline constexpr const char* PENDING_SHIP_STATUS = "待发货";
// Minutes on either side of now in which a pending order's payment counts as
// this payment: the default of ship.platform_confirm_window_minutes, and the
// value used when that setting cannot be read as a number.
inline constexpr int SHIP_MATCH_WINDOW_MINUTES = 120;
// Prefix of a resolution note: every matching order was confirmed (or is
// being confirmed) by this shipper already.
inline constexpr const char* RESOLVE_ALREADY_SHIPPED = "__already_shipped__";
// The confirmation's result when a deferred retry thread has taken over.
inline constexpr const char* PLATFORM_SHIP_DEFERRED = "__deferred__";
// Seconds the retry thread waits before each try, and how many tries it makes.
inline constexpr int PLATFORM_SHIP_RETRY_INTERVAL = 30;
inline constexpr int PLATFORM_SHIP_RETRY_MAX = 4;

// The confirmed-orders record stays bounded: past this many entries, those
// older than the age limit are dropped.
inline constexpr int kShippedOrdersBound = 500;
inline constexpr double kShippedOrdersMaxAge = 604800;  // seven days, in seconds

}  // namespace sh::ship
