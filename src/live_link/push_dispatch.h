#pragma once
// What a decoded push (SyncMessage) is: a trade reminder, a buyer's chat
// message, or nothing the client handles; and the texts of its handling.
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace sh::live {

struct TradeReminder {
    std::string reminder;  // "3" → redReminder as text
    std::string user_id;   // "1" up to the first "@" (the conversation number); "" when "1" is not text
};

struct ChatMessage {
    std::string cid;        // "1" → "2" up to the first "@"; "" when absent
    std::string sender_id;  // "1" → "10" → senderUserId
    std::string content;    // … → reminderContent, untrimmed
    std::string nickname;   // … → reminderTitle
};

using PushKind = std::variant<std::monostate, TradeReminder, ChatMessage>;

// A trade reminder when "3" is an object with redReminder; else a chat
// message when "1" is an object whose "10" is a non-empty object with
// reminderContent; else nothing (monostate).
PushKind classify_push(const Json& message);

// Chat texts that begin (after trimming) with one of these get no automatic
// reply: pictures, files, videos, voice, item and order cards.
bool is_non_text_message(std::string_view content);

// The shipper logs these two reminders itself; the dispatcher does not.
bool reminder_logged_by_dispatch(std::string_view reminder);

// "[交易事件] <reminder> ｜ 会话 <cid or -> ｜ 报文 <brief>"
std::string trade_event_line(std::string_view reminder, std::string_view cid, std::string_view brief);

// "收到消息 [<nickname or sender>]: <content>"
std::string chat_received_line(const ChatMessage& chat);

}  // namespace sh::live
