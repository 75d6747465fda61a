#include "live_link/notice_texts.h"

#include "base/lenient.h"
#include "base/utf8.h"

namespace sh::live {

namespace {
// Cuts by characters, not bytes, so Chinese text is not broken mid-character; nothing marks the
// cut.
std::string quoted_head(std::string_view error) { return "`" + std::string(utf8_prefix(error, 120)) + "`"; }
std::string code_text(std::optional<int> code) { return code ? std::to_string(*code) : "None"; }
}  // namespace

// Only emptiness is tested, so a nickname of blanks still wins.
std::string account_label(std::string_view nick, std::string_view account_name, std::string_view account_id) {
    if (!nick.empty()) return std::string(nick);
    if (!account_name.empty()) return std::string(account_name);
    if (!account_id.empty()) return std::string(account_id);
    return "默认账号";
}

std::string cookie_invalid_notice(std::string_view error) {
    return "登录态失效，自动回复/发货已停止\n请到后台「账号管理」重新扫码登录\n" + quoted_head(error);
}

std::string risk_notice(std::string_view error) {
    return "闲鱼要求滑块/二次验证，本账号暂时无法收发消息\n" + quoted_head(error);
}

std::string cookie_invalid_log(std::string_view error) {
    return "Cookie 失效: " + std::string(error) + "（5 分钟后自动重试，请尽快到管理后台更新 Cookie）";
}

std::string risk_log(std::string_view error) { return std::string(error) + "（5 分钟后自动重试）"; }

// A reason that is present but empty prints as nothing after "msg="; only a missing one reads
// "None".
std::string close_log(std::optional<int> code, const std::optional<std::string>& reason) {
    return "连接关闭: code=" + code_text(code) + " msg=" + reason.value_or("None");
}

std::string offline_notice(std::optional<int> code) {
    return "WebSocket 连接中断（code=" + code_text(code) + "），正在按退避策略自动重连";
}

std::string replay_window_log(const Json& configured_value) {
    return "已打开「消息重放窗口」" + lenient::host_text(configured_value) + " 秒（期间同一句话不会重复回复）";
}

std::string backoff_log(const Json& delay) { return lenient::host_text(delay) + " 秒后重连..."; }

std::string ai_not_text(std::string_view type_name) {
    return "AI 返回的不是文本（" + std::string(type_name) + "），按没有回复处理";
}

// The order worker uses the result both in its log line and as the drop reason. With made_for
// "100" and an empty now it reads "这个账号的登录已从闲鱼号 100 换成没有闲鱼号的登录".
std::string seller_switch_text(std::string_view made_for, std::string_view now) {
    const std::string to = now.empty() ? std::string("没有闲鱼号的登录") : "闲鱼号 " + std::string(now);
    if (made_for.empty()) return "这个账号的登录已换成" + to;
    return "这个账号的登录已从闲鱼号 " + std::string(made_for) + " 换成" + to;
}

}  // namespace sh::live
