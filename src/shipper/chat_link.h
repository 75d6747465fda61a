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

#include "ports/chat_port.h"
#include "shipper/shipper.h"

namespace sh::ship {

SendText chat_send_text(std::weak_ptr<ports::ChatPort> chat);
SendImage chat_send_image(std::weak_ptr<ports::ChatPort> chat);
// The item id of the buyer's item context, as the host's provider answers it.
UserItemProvider chat_user_item(std::weak_ptr<ports::ChatPort> chat);
BuyerProvider chat_buyer_id(std::weak_ptr<ports::ChatPort> chat);

}  // namespace sh::ship
