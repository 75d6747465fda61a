// The POSIX platform layer: the browser from STALLHAND_BROWSER or the search
// path, launched with posix_spawn into a process group of its own, ended by
// killing that group.
//
// Reaping: a tracked browser is waited for only after its group was killed,
// only by its own pid (never waitpid(-1), no SIGCHLD handler) and only by the
// desk that launched it - the sweep of leftovers looks without reaping - so
// its pid cannot be reused while that desk still means to kill it, and no
// other child of the host is reaped behind its back. The group is signalled
// only while its leader is still our unreaped child. An untracked browser
// gets a reaper thread.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/background.h"
#include "base/log.h"
#include "verify_desk/browser_env.h"

extern char** environ;

namespace sh::desk {

namespace {

constexpr const char* kSearchNames[] = {"microsoft-edge", "microsoft-edge-stable", "chromium", "chromium-browser"};

bool executable_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class PosixProcess final : public BrowserProcess {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    long pid() const override { return pid_; }
    pid_t pid_;
};

// Starts argv in a new process group, streams on /dev/null, every other
// descriptor closed. Returns the pid, or -1 with `error` set.
pid_t spawn(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "empty command line";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = std::string(std::strerror(rc)) + ": " + argv[0];
        return -1;
    }
    return pid;
}

// Waits up to `seconds` for pid to be reaped; true when it was (or is no
// child of ours any more).
bool reap_within(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

enum class ChildState { running, exited, not_ours };

// The state of a child of ours, without reaping it.
ChildState child_state(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid ? ChildState::exited : ChildState::running;
        if (errno != EINTR) return ChildState::not_ours;
    }
}

// One file of a process's /proc entry (cmdline, stat), at most about 1 MiB;
// "" when it cannot be read.
std::string read_proc_file(const std::string& pid, const char* file) {
    const int fd = ::open(("/proc/" + pid + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0 || out.size() > (1u << 20)) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool holds_argument(const std::string& cmdline, const std::string& arg) {
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        if (std::string_view(cmdline).substr(start, end - start) == arg) return true;
        start = end + 1;
    }
    return false;
}

class PosixBrowserEnv final : public BrowserEnv {
public:
    std::string find_edge() override {
        if (const char* named = std::getenv("STALLHAND_BROWSER"); named && *named)
            if (executable_file(named)) return named;
        const char* path = std::getenv("PATH");
        if (!path) return "";
        for (const char* name : kSearchNames) {
            std::string_view rest(path);
            while (true) {
                const size_t colon = rest.find(':');
                std::string dir(rest.substr(0, colon));
                if (!dir.empty()) {
                    std::string candidate = dir + "/" + name;
                    if (executable_file(candidate)) return candidate;
                }
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        return "";
    }

    LaunchResult launch(const std::vector<std::string>& argv) override {
        LaunchResult result;
        const pid_t pid = spawn(argv, result.error);
        if (pid > 0) result.process = std::make_unique<PosixProcess>(pid);
        return result;
    }

    std::string launch_untracked(const std::vector<std::string>& argv) override {
        std::string error;
        const pid_t pid = spawn(argv, error);
        if (pid <= 0) return error;
        std::thread reaper = bg::start_thread("browser-reaper", [pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        });
        reaper.detach();
        return "";
    }

    bool exited(const BrowserProcess& process) override {
        return child_state(static_cast<const PosixProcess&>(process).pid_) != ChildState::running;
    }

    void end_tree(BrowserProcess& process) override {
        const pid_t pid = static_cast<PosixProcess&>(process).pid_;
        // Reaped already (not by us): the id, and the group id, may be a stranger's.
        if (child_state(pid) == ChildState::not_ours) return;
        if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) ::kill(pid, SIGKILL);
        if (!reap_within(pid, 10.0)) log_warning("[风控处理] 浏览器进程 {} 在 10 秒内未退出", pid);
    }

    int end_profile_leftovers(const std::string& user_data_dir_arg) override {
        DIR* dir = ::opendir("/proc");
        if (!dir) return 0;
        const pid_t self = ::getpid();
        std::vector<pid_t> found;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
            if (pid == self) continue;
            if (holds_argument(read_proc_file(name, "cmdline"), user_data_dir_arg)) found.push_back(pid);
        }
        ::closedir(dir);
        for (pid_t pid : found) {
            // A browser we launched leads its own group: the whole group goes.
            if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        // Wait only for each to end, reaping none: a child of ours belongs to
        // the desk that launched it, which reaps it; another process's is
        // reaped by its parent (or init).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (pid_t pid : found) {
            while (std::chrono::steady_clock::now() < end) {
                const ChildState state = child_state(pid);
                if (state == ChildState::exited) break;
                if (::kill(pid, 0) != 0 && errno == ESRCH) break;
                if (state == ChildState::not_ours) {
                    // not ours: a zombie waits for its parent; it holds no files any more
                    const std::string stat = read_proc_file(std::to_string(pid), "stat");
                    const size_t paren = stat.rfind(')');
                    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!found.empty()) log_info("[风控处理] 已结束残留的验证浏览器进程 {} 个", found.size());
        return static_cast<int>(found.size());
    }
};

}  // namespace

BrowserEnv* BrowserEnv::Default() {
    static PosixBrowserEnv env;
    return &env;
}

}  // namespace sh::desk

#endif  // !_WIN32
