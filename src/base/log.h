#pragma once
// One logger for the core. Five levels; the texts are the system's own
// (Chinese included). Lines go to stderr and, when STALLHAND_LOG_FILE names a
// file, are appended there too (tests read that file). One call is one
// physical line: a message's control characters are escaped where the line
// is written (log_escaped), so text from outside (a buyer's message, a
// server's error) can never end the line and forge one of its own.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sh {

enum class LogLevel { debug, info, success, warning, error };

void log_line(LogLevel level, std::string_view text);
// Lowest level written; from STALLHAND_LOG_LEVEL (debug|info|...), default debug.
LogLevel log_threshold();

// The text as the log writes it: C0 controls and DEL as \n, \r, \t or \xHH,
// the Unicode line breaks U+0085, U+2028 and U+2029 as \uHHHH; everything
// else, invalid UTF-8 and backslashes included, unchanged.
std::string log_escaped(std::string_view text);

template <typename... Args>
void log_debug(fmt::format_string<Args...> f, Args&&... a) {
    log_line(LogLevel::debug, fmt::format(f, std::forward<Args>(a)...));
}
template <typename... Args>
void log_info(fmt::format_string<Args...> f, Args&&... a) {
    log_line(LogLevel::info, fmt::format(f, std::forward<Args>(a)...));
}
template <typename... Args>
void log_success(fmt::format_string<Args...> f, Args&&... a) {
    log_line(LogLevel::success, fmt::format(f, std::forward<Args>(a)...));
}
template <typename... Args>
void log_warning(fmt::format_string<Args...> f, Args&&... a) {
    log_line(LogLevel::warning, fmt::format(f, std::forward<Args>(a)...));
}
template <typename... Args>
void log_error(fmt::format_string<Args...> f, Args&&... a) {
    log_line(LogLevel::error, fmt::format(f, std::forward<Args>(a)...));
}

}  // namespace sh
