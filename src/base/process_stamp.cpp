/*
 * Reads /proc to stamp this process and to tell whether a stamped one still runs. A stamp's start
 * joins the boot id and the start ticks with a slash, and alive() rebuilds that text for the pid
 * and compares it, so both places must format it alike. The boot id and this process's own stamp
 * are local statics, filled on first use and then kept; the other readings are taken afresh on
 * each call.
 */
#include "base/process_stamp.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace sh::proc {

namespace {

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fields of /proc/<pid>/stat after the command name (which may hold
// spaces and parentheses): the state first, the start ticks twentieth.
struct StatFields {
    char state = '?';
    std::string start_ticks;
};

std::optional<StatFields> stat_of(long long pid) {
    const auto text = read_text(fmt::format("/proc/{}/stat", pid));
    if (!text) return std::nullopt;
    // The last ')' ends the command name even when the name holds one: in "7 (a) b) S 1" the
    // fields begin at S.
    const size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f && fields.size() < 20;) fields.push_back(std::move(f));
    // Both the state at index 0 and the start ticks at index 19 are needed, so a shorter line
    // counts as unreadable.
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    return StatFields{fields[0][0], fields[19]};
}

bool running(const StatFields& s) { return s.state != 'Z' && s.state != 'X' && s.state != 'x'; }

const std::string& boot_id() {
    static const std::string id = [] {
        std::string text = read_text("/proc/sys/kernel/random/boot_id").value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return id;
}

std::optional<double> boot_time() {
    const auto text = read_text("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stod(line.substr(6));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    return std::nullopt;
}

}  // namespace

const ProcessStamp& this_process() {
    static const ProcessStamp me = [] {
        ProcessStamp s;
        s.pid = ::getpid();
        // When the stat line cannot be read, start stays empty, which readers take as unknown.
        if (const auto st = stat_of(s.pid)) s.start = boot_id() + "/" + st->start_ticks;
        return s;
    }();
    return me;
}

bool alive(const ProcessStamp& who) {
    if (who.pid <= 0) return false;
    if (who == this_process()) return true;
    const auto st = stat_of(who.pid);
    if (!st || !running(*st)) return false;
    // With no start to compare, a running process with this id is accepted on the id alone.
    if (who.start.empty()) return true;
    return who.start == boot_id() + "/" + st->start_ticks;
}

std::optional<double> started_at(long long pid) {
    if (pid <= 0) return std::nullopt;
    const auto st = stat_of(pid);
    if (!st || !running(*st)) return std::nullopt;
    const auto boot = boot_time();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    try {
        // Ticks divided by ticks per second give seconds after boot: at 100 per second, 250 ticks
        // add 2.5 to the boot time.
        return *boot + std::stod(st->start_ticks) / static_cast<double>(ticks);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace sh::proc
