#pragma once
// The texts the client shows the user and writes to the log, put together
// in one place.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::live {

// The account's display name for notices: the nickname, else the account
// name, else the account id, else "默认账号".
std::string account_label(std::string_view nick, std::string_view account_name, std::string_view account_id);

// Notice texts of a credential failure; the error appears with at most 120
// characters, in backticks.
std::string cookie_invalid_notice(std::string_view error);
std::string risk_notice(std::string_view error);

// Log lines of a failed turn.
std::string cookie_invalid_log(std::string_view error);
std::string risk_log(std::string_view error);

// The close: "连接关闭: code=… msg=…" and the offline notice; a missing
// code or reason reads "None".
std::string close_log(std::optional<int> code, const std::optional<std::string>& reason);
std::string offline_notice(std::optional<int> code);

// "已打开「消息重放窗口」<value> 秒（期间同一句话不会重复回复）"
std::string replay_window_log(const Json& configured_value);
// "<delay> 秒后重连..."
std::string backoff_log(const Json& delay);

// An AI answer that is no text, as the reply path logs it and the admin's
// dry run shows it: "AI 返回的不是文本（<type>），按没有回复处理".
std::string ai_not_text(std::string_view type_name);

// Why work made for one seller's login is not done under another's:
// "这个账号的登录已从闲鱼号 <made_for> 换成闲鱼号 <now>"; without a
// `made_for` "这个账号的登录已换成…", and a login without a user id reads
// "没有闲鱼号的登录".
std::string seller_switch_text(std::string_view made_for, std::string_view now);

}  // namespace sh::live
