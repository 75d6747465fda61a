/*
 * Finds control bytes in cookies and filters them out of what will be sent. A single cookie is
 * judged by cookie_fits_header, which also logs the warning; a whole header is split at
 * semicolons, each non-empty pair is put to that same test, and the survivors are joined again.
 */
#include "net/cookie_control.h"

#include <fmt/format.h>

#include "base/log.h"

namespace sh::net {

namespace {

// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then be
// negative and pass for control bytes.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The name as it can be shown on one log line: control bytes spelled out.
std::string printable_name(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_control(c)) out += fmt::format("\\x{:02x}", c);
        else out += ch;
    }
    return out;
}

}  // namespace

bool holds_control_byte(std::string_view bytes) {
    for (const char ch : bytes)
        if (is_control(static_cast<unsigned char>(ch))) return true;
    return false;
}

bool cookie_fits_header(std::string_view name, std::string_view value) {
    if (!holds_control_byte(name) && !holds_control_byte(value)) return true;
    log_warning("Cookie {} 含控制字符，已丢弃，不会发送", printable_name(name));
    return false;
}

std::string cookie_header_without_control_bytes(std::string_view header) {
    // Returned byte for byte. A header that does need filtering is rebuilt, so the spacing between
    // its remaining pairs may change.
    if (!holds_control_byte(header)) return std::string(header);
    std::string out;
    size_t start = 0;
    // The last piece sets end to size and start to size + 1, which ends the loop. After a trailing
    // semicolon start equals size, which substr accepts, and the empty piece is skipped.
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = header.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t eq = pair.find('=');
        const std::string_view name = eq == std::string_view::npos ? pair : pair.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (!pair.empty() && cookie_fits_header(name, value)) {
            if (!out.empty()) out += "; ";
            out += pair;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace sh::net
