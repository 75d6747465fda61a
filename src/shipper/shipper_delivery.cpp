// Image segments and the hold for buyers whose last delivery may be unconfirmed.
#include <stdexcept>

#include "base/clock.h"
#include "base/log.h"
#include "shipper/ship_config.h"
#include "shipper/shipper.h"

namespace sh::ship {

// Sends picture segments through the account's image channel and decides whether a new delivery to
// a buyer must wait. A missing channel or a refused send throws, so a normal return means the
// sender reported success.
void Shipper::ship_image(std::string_view cid, std::string_view user_id, std::string_view image,
                         std::string_view /*item_id*/) {
    const auto sender = send_image_fn();
    if (!sender || !*sender) throw std::runtime_error("当前版本不支持图片发货（缺少图片发送通道）");
    if (!(*sender)(cid, user_id, image)) throw std::runtime_error("图片发货失败: " + std::string(image));
    log_info("图片发货已发出: {}", image);
}

bool Shipper::should_hold(std::string_view user_id) {
    const Json ship = services_.store->section("ship");
    if (!hold_if_unconfirmed(ship)) return false;
    if (auto filter = safety(); filter && filter->is_whitelisted(user_id)) return false;
    const auto last = last_ship_of(std::string(user_id));
    if (!last) return false;
    const double hours = unconfirmed_hold_hours(ship);
    // With a hold of 2 hours, a delivery 7199 seconds old still holds; at 7200 it no longer does.
    return clock::wall() - *last < hours * 3600.0;
}

}  // namespace sh::ship
