#pragma once
// The shipper's senders and providers when they are the live client's own
// operations: they reach the client through its chat port, without Python,
// and hold it weakly, since the client holds the shipper as its order
// receiver and neither may own the other.
//
// A client that is gone sends nothing: a send throws the port's
// no-connection failure, a provider answers nothing.
//
// Threads: made on any thread; the functions are called from the order
// worker, the retry threads or the host's thread, each call taking only the
// client's own locks (ports/chat_port.h). None takes the GIL.
#include <memory>
#include <string>
#include <string_view>

#include "ports/chat_port.h"
#include "shipper/shipper.h"

namespace sh::ship {

// Each function below holds one of these, so a binding can find the client
// behind a shipper's sender and hand back the client's method of that `name`.
struct ChatSendText {
    static constexpr const char* name = "send_text";
    std::weak_ptr<ports::ChatPort> chat;
    void operator()(std::string_view cid, std::string_view to, std::string_view text) const;
};
struct ChatSendImage {
    static constexpr const char* name = "send_image";
    std::weak_ptr<ports::ChatPort> chat;
    bool operator()(std::string_view cid, std::string_view to, std::string_view image) const;
};
// The item id of the buyer's item context, as the host's provider answers it.
struct ChatUserItem {
    static constexpr const char* name = "get_user_item";
    std::weak_ptr<ports::ChatPort> chat;
    std::string operator()(std::string_view key) const;
};
struct ChatBuyerId {
    static constexpr const char* name = "buyer_id_of";
    std::weak_ptr<ports::ChatPort> chat;
    std::string operator()(std::string_view key) const;
};

SendText chat_send_text(std::weak_ptr<ports::ChatPort> chat);
SendImage chat_send_image(std::weak_ptr<ports::ChatPort> chat);
UserItemProvider chat_user_item(std::weak_ptr<ports::ChatPort> chat);
BuyerProvider chat_buyer_id(std::weak_ptr<ports::ChatPort> chat);

}  // namespace sh::ship
