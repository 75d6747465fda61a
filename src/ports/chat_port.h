#pragma once
// What another deliverable (the shipper) may use of an account's live chat:
// sending into a buyer's conversation and reading what the client learnt of
// its buyers. The live client implements it; nobody else needs its class.
//
// Threads: every call may come from any thread (the order worker, a retry
// thread, a host thread). The sends block for the socket write and take the
// client's send lock; the reads take only the client's buyer-record lock.
// None of them takes the GIL.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::ports {

class ChatPort {
public:
    virtual ~ChatPort() = default;

    // One text message into the conversation. Throws std::runtime_error
    // "连接尚未建立，无法发送消息" without an open connection; a failure of
    // the connection while sending leaves as its own exception.
    virtual void send_text(std::string_view cid, std::string_view to_user_id, std::string_view text) = 0;
    // One picture (local file or web address); true once handed to the
    // connection. Throws as send_text does, and std::runtime_error beginning
    // "图片准备失败（" when the picture cannot be uploaded.
    virtual bool send_image(std::string_view cid, std::string_view to_user_id, std::string_view image) = 0;
    // The ItemContext record of the item the buyer (or conversation) last
    // asked about, or nothing. No network call.
    virtual std::optional<Json> get_user_item(const std::string& key) const = 0;
    // The buyer's marketplace user id behind a conversation id or user id,
    // or the empty text. No network call.
    virtual std::string buyer_id_of(std::string_view key) const = 0;
};

}  // namespace sh::ports
