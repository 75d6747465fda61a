/*
 * Writes log lines to stderr and an optional file. log_line drops levels below the threshold,
 * stamps the time, escapes the text if needed, builds the whole line and writes it under one
 * mutex. The threshold and the outputs are read from the environment on first use and then kept,
 * so later changes to the variables have no effect.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace sh {

namespace {

const char* level_name(LogLevel l) {
    switch (l) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::success: return "SUCCESS";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "INFO";
}

LogLevel threshold_from_env() {
    // The match is exact and in lower case. Any other value, "INFO" or "warn" for example, gives
    // debug, so a misspelt setting shows more lines, not fewer.
    const char* v = std::getenv("STALLHAND_LOG_LEVEL");
    if (!v) return LogLevel::debug;
    const std::string s(v);
    if (s == "info") return LogLevel::info;
    if (s == "success") return LogLevel::success;
    if (s == "warning") return LogLevel::warning;
    if (s == "error") return LogLevel::error;
    return LogLevel::debug;
}

struct Sink {
    std::mutex mutex;
    FILE* file = nullptr;
    bool to_stderr = true;
    Sink() {
        // An empty path counts as unset. If the file cannot be opened, file stays null and
        // log_line skips it without a report.
        if (const char* path = std::getenv("STALLHAND_LOG_FILE"); path && *path) file = std::fopen(path, "a");
        // Only the first character is looked at: "1" and "10" silence stderr, "true" does not.
        if (const char* quiet = std::getenv("STALLHAND_LOG_QUIET"); quiet && *quiet == '1') to_stderr = false;
    }
};

Sink& sink() {
    static Sink* s = new Sink();  // never destroyed: threads may log during exit
    return *s;
}

// The length of the line break at text[i] that is not a C0 control: U+0085
// (C2 85), U+2028 and U+2029 (E2 80 A8/A9); 0 otherwise. Lead bytes never
// occur inside another character, so a byte test finds only whole ones.
size_t unicode_break_at(std::string_view text, size_t i) {
    // Positions past the end read as 0, which matches none of the bytes tested, so a sequence cut
    // off at the end of the text is no break.
    const auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (at(i) == 0xC2 && at(i + 1) == 0x85) return 2;
    if (at(i) == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
    return 0;
}

// Must cover exactly the characters log_escaped rewrites, because log_line writes the text as it
// is when this returns false.
bool needs_escape(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || ((c == 0xC2 || c == 0xE2) && unicode_break_at(text, i))) return true;
    }
    return false;
}

}  // namespace

std::string log_escaped(std::string_view text) {
    if (!needs_escape(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (const size_t n = unicode_break_at(text, i)) {
            out += n == 2 ? "\\u0085" : text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips all but the last byte of the character; the loop's own step takes that one.
            i += n - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

LogLevel log_threshold() {
    static const LogLevel t = threshold_from_env();
    return t;
}

void log_line(LogLevel level, std::string_view text) {
    // Levels compare in the order they are declared, so a threshold of warning drops success as
    // well. The log_* helpers format before they call this, so a dropped line still costs its
    // formatting.
    if (level < log_threshold()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int millis =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // Fills a local struct, where localtime would use a buffer shared between threads.
    localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // Most lines hold nothing to escape: those are written without a copy.
    const std::string escaped = needs_escape(text) ? log_escaped(text) : std::string();
    // An empty escaped string means that nothing needed escaping, so the original text is used.
    // The level is padded to 7 characters, the length of SUCCESS and WARNING, to keep the columns
    // aligned.
    const std::string line = fmt::format("{}.{:03d} | {:<7} | {}\n", stamp, millis, level_name(level),
                                         escaped.empty() ? text : std::string_view(escaped));

    Sink& s = sink();
    // The line is complete before the lock is taken, so threads wait only for the writing. The
    // lock keeps lines whole and in the same order in both outputs.
    std::lock_guard lk(s.mutex);
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        // Hands the line to the system at once, so another reader of the file sees it without
        // waiting for the buffer to fill.
        std::fflush(s.file);
    }
}

}  // namespace sh
