// DivuziDidova: received frames (stamp, acknowledgement, unpacking, each
// pushed item in isolation) and the dispatch of one decoded push.
#include <variant>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "host/config_store.h"
#include "live_link/divuzi_didova_connection.h"
#include "live_link/im_protocol.h"
#include "live_link/item_context.h"
#include "live_link/notice_texts.h"
#include "live_link/push_unpack.h"

namespace sh::live {

namespace {

// The reminder an order worker is handling on this thread: whose client, and
// the seller it came to. The receiver sends through the client's chat port
// from inside that handling, on this thread; the client reads this to send
// only on that seller's connection. `client` only names the client (never
// dereferenced), so a reminder of one account sent through another's port
// is not held to that one's seller.
struct OrderWork {
    const DivuziDidova* client = nullptr;
    const std::string* seller = nullptr;
};
thread_local OrderWork tl_order_work;

class OrderWorkScope {
public:
    OrderWorkScope(const DivuziDidova* client, const std::string& seller) : saved_(tl_order_work) {
        tl_order_work = OrderWork{client, &seller};
    }
    ~OrderWorkScope() { tl_order_work = saved_; }
    OrderWorkScope(const OrderWorkScope&) = delete;
    OrderWorkScope& operator=(const OrderWorkScope&) = delete;

private:
    OrderWork saved_;
};

}  // namespace

std::optional<std::string> DivuziDidova::order_seller() const {
    if (tl_order_work.client != this || !tl_order_work.seller) return std::nullopt;
    return *tl_order_work.seller;
}

void DivuziDidova::on_message(Connection& conn, const std::string& text) {
    last_activity_.store(clock::wall());  // any frame is a sign of life

    Json frame;
    try {
        frame = parse_json(text);
    } catch (const std::exception&) {
        return;  // not JSON: no acknowledgement, no log line
    }

    // Queued, not waited for: the reply to this frame, if any, goes out
    // behind it on the same queue. An acknowledgement that cannot go out is
    // skipped; the frame is still read.
    bg::run_quietly([&] {
        if (auto ack = ack_frame(frame)) conn.ws->send_later(std::move(*ack));
    });
    note_registration(conn, frame);

    // A frame of the wrong shape ends its handling here (as a callback error).
    for (const Json& item : frame_push_items(frame)) {
        const Json payload = item_payload(item);
        if (!lenient::is_present(payload)) continue;
        if (payload.is_string() && is_plain_json_payload(payload.get_ref<const std::string&>())) continue;
        try {
            if (!payload.is_string())
                throw std::runtime_error("pushed payload is not text: " + lenient::host_text(payload));
            dispatch_from(conn.seller, decode_push_payload(payload.get_ref<const std::string&>()));
        } catch (const std::exception& e) {
            log_error("{}{}", kItemFailurePrefix, e.what());
        }
    }
}

void DivuziDidova::count_message() {
    if (!state_) return;
    try {
        state_->count_up("messages_received", Json{{"last_message_at", clock::wall()}});
    } catch (const std::exception& e) {
        log_warning("运行状态更新失败（messages_received）: {}", host::shown_error(e));
    }
}

void DivuziDidova::dispatch(const Json& message) { dispatch_from(myid(), message); }

void DivuziDidova::dispatch_from(const std::string& seller, const Json& message) {
    const PushKind kind = classify_push(message);

    if (const auto* trade = std::get_if<TradeReminder>(&kind)) {
        count_message();
        if (trade->user_id.empty() || !shipper()) return;
        hand_over_order(*trade, message, seller);
        return;
    }

    const auto* chat = std::get_if<ChatMessage>(&kind);
    if (!chat) return;
    count_message();
    if (chat->sender_id.empty()) return;
    if (chat->sender_id == seller) {
        log_debug("忽略自己发送的消息");
        return;
    }
    if (!chat->cid.empty()) {
        tracker_.remember_chat(chat->sender_id, chat->cid, clock::wall());
        log_info("{}", chat_received_line(*chat));
    }
    tracker_.track_user_item(chat->sender_id, message, chat->cid);
    if (is_non_text_message(chat->content)) {
        log_debug("非文本消息，跳过自动回复");
        return;
    }
    replies_->auto_reply(chat->cid, chat->sender_id, chat->content, seller);
}

void DivuziDidova::hand_over_order(const TradeReminder& trade, const Json& message, const std::string& seller) {
    const std::string cid = tracker_.resolve_cid(trade.user_id, trade.user_id).value_or(trade.user_id);
    tracker_.track_user_item(trade.user_id, message, cid);
    if (reminder_logged_by_dispatch(trade.reminder))
        log_info("{}", trade_event_line(trade.reminder, cid, brief(message)));
    // The shipping of a paid order takes minutes of waits and gateway calls:
    // it runs on the account's order worker, in arrival order, while this
    // thread goes on reading, acknowledging and stamping. The receiver is the
    // one attached now; a failure is logged like any failed pushed item.
    auto receiver = shipper();
    if (!receiver) return;
    std::string raw = dump_json(message, kHostDefaultRaw);
    // Noted before it queues: a kill while it waits leaves a trace.
    receiver->on_order_arrived(trade.reminder, trade.user_id, cid, raw);
    // The job reaches the client weakly, only to read its login and whether
    // it runs: a client let go meanwhile has no connection to send on anyway.
    // A stopped account takes up no reminder still queued: whatever it would
    // send could not go out, and the host may be gone.
    orders_->post([client = weak_from_this(), receiver = std::move(receiver), reminder = trade.reminder,
                   user_id = trade.user_id, cid, raw = std::move(raw), seller] {
        const DivuziDidova* id = nullptr;
        std::string now = seller;
        const auto self = client.lock();
        if (self) {
            id = self.get();
            now = self->myid();
        }
        if (!self || self->stop_requested()) {
            log_warning("[交易事件] 账号已停止，订单提醒「{}」（用户 {}）不再处理", reminder, user_id);
            receiver->on_order_dropped(reminder, user_id, cid, raw, kStoppedDropReason);
            return;
        }
        if (now != seller) {
            const std::string why = seller_switch_text(seller, now);
            log_warning("[交易事件] {}，订单提醒「{}」（用户 {}）不再处理", why, reminder, user_id);
            receiver->on_order_dropped(reminder, user_id, cid, raw, why);
            return;
        }
        OrderWorkScope scope(id, seller);
        receiver->on_order_event(reminder, user_id, cid, raw);
    });
}

void DivuziDidova::auto_reply(const std::string& cid, const std::string& sender_id, const std::string& content) {
    replies_->auto_reply(cid, sender_id, content);
}

}  // namespace sh::live
