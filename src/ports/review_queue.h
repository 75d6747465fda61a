#pragma once
// The process-wide review queue as another deliverable (the shipper) uses
// it: hand over a completed trade, nothing more. The reviewer installs its
// single instance here when the host creates it (init_reviewer) and replaces
// it on a later init; null until then, and then no review is queued.
//
// Threads: review_queue() and set_review_queue() from any thread (one lock
// of their own, never held during a call). enqueue_review is called without
// the GIL, from the account's order worker; it takes only the reviewer's
// queue lock and reads the configuration, and throws only when the delay
// setting cannot be read as a whole number.
#include <memory>
#include <string_view>

namespace sh::ports {

class ReviewQueue {
public:
    virtual ~ReviewQueue() = default;
    // Queues a review of the trade (by order id, else by item id) unless
    // both ids are empty or the key is queued or done already.
    virtual void enqueue_review(std::string_view order_id, std::string_view item_id, std::string_view buyer_id,
                                std::string_view raw_text) = 0;
};

void set_review_queue(std::shared_ptr<ReviewQueue> queue);
// The queue now, or null before the host created one.
std::shared_ptr<ReviewQueue> review_queue();

}  // namespace sh::ports
