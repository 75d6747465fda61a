#pragma once
// Whoever takes the account's trade reminders: the shipper, or any object
// the account manager attaches in its place. The client hands every reminder
// over on its serial order worker, so the call may take as long as the
// paid-order handling needs.
#include <string_view>

namespace sh::ports {

class OrderReceiver {
public:
    virtual ~OrderReceiver() = default;
    // reminder: the reminder text ("买家已付款", …); user_id and cid: the
    // conversation number of the trade; raw_text: the decoded push as JSON.
    // Returns once the work is done; failures leave as exceptions.
    virtual void on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                                std::string_view raw_text) = 0;
};

}  // namespace sh::ports
