/*
 * Sorts decoded pushes into trade reminders and chat messages and words the log lines for both.
 * classify_push goes by the JSON's structure alone and returns a variant, so a caller picks its
 * path by the alternative held. The other functions work on plain text or on a filled ChatMessage.
 * Nothing here keeps state between calls.
 */
#include "live_link/push_dispatch.h"

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::live {

namespace {

std::string before_at(std::string text) {
    // Text without an "@" comes back whole: "123@abc" gives "123", "123" stays "123" and "@abc"
    // gives "".
    const size_t at = text.find('@');
    if (at != std::string::npos) text.resize(at);
    return text;
}

constexpr std::string_view kNonTextMarkers[] = {"[图片]", "[文件]", "[视频]", "[语音]", "[商品]", "[卡片]", "[订单]"};

}  // namespace

PushKind classify_push(const Json& message) {
    if (!message.is_object()) return {};
    // Tested before the chat shape, so a push that carries both counts as a reminder.
    if (auto three = message.find("3"); three != message.end() && three->is_object()) {
        if (auto red = three->find("redReminder"); red != three->end()) {
            TradeReminder t;
            t.reminder = lenient::host_text(*red);
            // A chat message has an object under "1"; here only text gives a user_id, and the
            // reminder is returned either way.
            if (auto one = message.find("1"); one != message.end() && one->is_string())
                t.user_id = before_at(one->get<std::string>());
            return t;
        }
    }
    auto info = message.find("1");
    if (info == message.end() || !info->is_object()) return {};
    auto details = info->find("10");
    if (details == info->end() || !details->is_object() || details->empty()) return {};
    // Only the key's presence counts; a blank content is dropped later, by auto_reply.
    if (!details->contains("reminderContent")) return {};
    ChatMessage chat;
    chat.cid = before_at(lenient::member_text_if_truthy(*info, "2"));
    chat.sender_id = lenient::member_text_if_truthy(*details, "senderUserId");
    chat.content = lenient::member_text_if_truthy(*details, "reminderContent");
    chat.nickname = lenient::member_text_if_truthy(*details, "reminderTitle");
    return chat;
}

bool is_non_text_message(std::string_view content) {
    const std::string_view trimmed = py_strip(content);
    // substr stops at the end of the text, so a content shorter than the marker simply compares
    // unequal.
    for (std::string_view marker : kNonTextMarkers)
        if (trimmed.substr(0, marker.size()) == marker) return true;
    return false;
}

bool reminder_logged_by_dispatch(std::string_view reminder) {
    return reminder != "等待买家付款" && reminder != "交易关闭";
}

std::string trade_event_line(std::string_view reminder, std::string_view cid, std::string_view brief) {
    std::string line = "[交易事件] ";
    line += reminder;
    line += " ｜ 会话 ";
    line += cid.empty() ? std::string_view("-") : cid;
    line += " ｜ 报文 ";
    line += brief;
    return line;
}

std::string chat_received_line(const ChatMessage& chat) {
    return "收到消息 [" + (chat.nickname.empty() ? chat.sender_id : chat.nickname) + "]: " + chat.content;
}

}  // namespace sh::live
