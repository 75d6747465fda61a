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
    return "INFO";
}

LogLevel threshold_from_env() {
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
        if (const char* path = std::getenv("STALLHAND_LOG_FILE"); path && *path) file = std::fopen(path, "a");
        if (const char* quiet = std::getenv("STALLHAND_LOG_QUIET"); quiet && *quiet == '1') to_stderr = false;
    }
};

Sink& sink() {
    static Sink* s = new Sink();  // never destroyed: threads may log during exit
    return *s;
}

}  // namespace

LogLevel log_threshold() {
    static const LogLevel t = threshold_from_env();
    return t;
}

void log_line(LogLevel level, std::string_view text) {
    if (level < log_threshold()) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const std::string line = fmt::format("{}.{:03d} | {:<7} | {}\n", stamp, millis, level_name(level), text);

    Sink& s = sink();
    std::lock_guard lk(s.mutex);
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fflush(s.file);
    }
}

}  // namespace sh
