// The paid-order path after its start line: one PaidOrder per payment.
#include "shipper/paid_order.h"
#include "shipper/shipper.h"

namespace sh::ship {

void Shipper::continue_paid(std::string_view user_id, std::string_view cid, std::string_view raw_text,
                            const std::optional<Arrival>& arrival) {
    PaidOrder(*this, user_id, cid, raw_text, arrival).run();
}

}  // namespace sh::ship
