/*
 * Each call promotes the weak port to a shared one for its own duration, so the client cannot be
 * destroyed half way through. The two senders do this through live(), which throws when the client
 * is gone; the two lookups lock for themselves and answer an empty text instead. The functions at
 * the end wrap these callables in the shipper's function types.
 */
#include "shipper/chat_link.h"

#include <stdexcept>

#include "base/lenient.h"

namespace sh::ship {

namespace {

// The text the client itself gives when it has no open connection.
constexpr const char* kNoConnection = "连接尚未建立，无法发送消息";

// The returned pointer is a temporary in the callers' expressions and lives until the send has
// returned.
std::shared_ptr<ports::ChatPort> live(const std::weak_ptr<ports::ChatPort>& chat) {
    auto client = chat.lock();
    if (!client) throw std::runtime_error(kNoConnection);
    return client;
}

}  // namespace

void ChatSendText::operator()(std::string_view cid, std::string_view to, std::string_view text) const {
    live(chat)->send_text(cid, to, text);
}

bool ChatSendImage::operator()(std::string_view cid, std::string_view to, std::string_view image) const {
    return live(chat)->send_image(cid, to, image);
}

// Only the context's item_id is read; none, or a false one, is no answer.
std::string ChatUserItem::operator()(std::string_view key) const {
    const auto client = chat.lock();
    if (!client) return {};
    const auto ctx = client->get_user_item(std::string(key));
    // The object check must precede find's use, since the context may be missing or another JSON
    // type.
    if (!ctx || !ctx->is_object()) return {};
    const auto it = ctx->find("item_id");
    return it != ctx->end() && lenient::is_present(*it) ? lenient::host_text(*it) : std::string();
}

std::string ChatBuyerId::operator()(std::string_view key) const {
    const auto client = chat.lock();
    return client ? client->buyer_id_of(key) : std::string();
}

SendText chat_send_text(std::weak_ptr<ports::ChatPort> chat) { return ChatSendText{std::move(chat)}; }
SendImage chat_send_image(std::weak_ptr<ports::ChatPort> chat) { return ChatSendImage{std::move(chat)}; }
UserItemProvider chat_user_item(std::weak_ptr<ports::ChatPort> chat) { return ChatUserItem{std::move(chat)}; }
BuyerProvider chat_buyer_id(std::weak_ptr<ports::ChatPort> chat) { return ChatBuyerId{std::move(chat)}; }

}  // namespace sh::ship
