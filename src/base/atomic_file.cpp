/*
 * Replaces, removes and sets aside files so that a crash leaves either the old state or the new
 * one. New bytes go to a temporary file, are synced, and are renamed over the target; the folder
 * is then synced, since the rename lives in the folder and not in the file. Generated temporary
 * names carry the writer's process id, which the sweep later reads back to tell leftovers from
 * writes still under way. System call failures surface as filesystem_error with the path and
 * errno, which os_error_text turns into a message.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/process_stamp.h"

namespace sh::files {

namespace fs = std::filesystem;

namespace {

// The caller reads errno into `err` at the call, so nothing done while building the exception can
// overwrite it.
[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Closes on every path out, so a failed write never leaks the descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Close and report: on some file systems a deferred write error shows only here.
    int close() {
        const int rc = ::close(fd_);
        // Cleared even when close failed: the number may already belong to a file another thread
        // opened, and the destructor must not close it again.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// write may accept fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
// remaining 6. An interrupted call has taken nothing and is repeated unchanged.
void write_all(int fd, std::string_view data, const fs::path& p) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", p, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

int fsync_retrying(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// A bare name such as "a.json" has an empty parent, which open would reject, so the current folder
// stands in.
fs::path folder_of(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

void sync_directory(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail("open folder", dir, errno);
    // Some file systems cannot sync a folder (EINVAL); the rename stands all the same.
    if (fsync_retrying(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) fail("fsync folder", dir, errno);
}

namespace {

// A name no other write uses at the same time, in this process (the counter)
// or another (the pid).
fs::path unique_temp_of(const fs::path& target) {
    // Process 4321 writing "cfg.json" first gets "cfg.json.4321-1.tmp". It sits beside the target
    // because rename cannot cross file systems. A change to this format must be matched in
    // temp_writer.
    static std::atomic<std::uint64_t> counter{0};
    return fmt::format("{}.{}-{}.tmp", target.native(), ::getpid(), counter.fetch_add(1) + 1);
}

// The writer's process id of a name unique_temp_of gave: "<target>.<pid>-<n>.tmp".
std::optional<long long> temp_writer(const std::string& name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view stem(name.data(), name.size() - suffix.size());
    const size_t dash = stem.rfind('-');
    // Searching from the right lets the target's own name hold dots and dashes:
    // "my-cfg.json.4321-7.tmp" gives pid "4321" and n "7". Without a dash the search is moot, as
    // the next check rejects the name.
    const size_t dot = stem.rfind('.', dash == std::string_view::npos ? 0 : dash);
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0 || dash + 1 == stem.size())
        return std::nullopt;
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid = stem.substr(dot + 1, dash - dot - 1), n = stem.substr(dash + 1);
    if (!digits(pid) || !digits(n)) return std::nullopt;
    long long value = 0;
    // A number too large for long long is also refused, so such a file is not treated as a
    // leftover.
    if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

// The order matters: renaming before the fsync could, after a power loss, leave the target's name
// on an empty or partial file. Any failure before the rename leaves the old target untouched.
void stage_and_replace(const fs::path& target, const fs::path& temp, std::span<const std::string_view> pieces,
                       bool owner_only, bool exclusive) {
    const mode_t mode = owner_only ? 0600 : 0666;
    // O_EXCL makes a generated name fail if it already exists, even as a symlink. A name given by
    // the caller may remain from an earlier write, so it is truncated and reused.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode));
    if (fd.get() < 0) fail("open", temp, errno);
    // A temporary file left by an earlier failed write keeps its old mode.
    if (owner_only && ::fchmod(fd.get(), 0600) != 0) fail("chmod", temp, errno);
    for (const std::string_view piece : pieces) write_all(fd.get(), piece, temp);
    if (fsync_retrying(fd.get()) != 0) fail("fsync", temp, errno);
    if (fd.close() != 0) fail("close", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("rename", target, errno);
}

}  // namespace

void write_atomic(const fs::path& target, std::string_view data, const WriteOptions& options) {
    write_atomic(target, std::span<const std::string_view>(&data, 1), options);
}

void write_atomic(const fs::path& target, std::span<const std::string_view> data, const WriteOptions& options) {
    // A temporary file named by the caller stays behind when the write fails, and the next write
    // truncates it. Callers sharing one such name must not write at the same time.
    if (!options.temp.empty()) {
        stage_and_replace(target, options.temp, data, options.owner_only, false);
    } else {
        const fs::path temp = unique_temp_of(target);
        try {
            stage_and_replace(target, temp, data, options.owner_only, true);
        } catch (...) {
            // Nobody else will ever reuse this name: leave no stray copy behind.
            ::unlink(temp.c_str());
            throw;
        }
    }
    // If this throws, the target already holds the new content; only its survival of a crash is in
    // doubt.
    sync_directory(folder_of(target));
}

// Returns how many files were removed. A folder that cannot be opened gives 0, and an error while
// listing ends the sweep early without throwing.
size_t remove_stale_temps(const fs::path& dir) {
    size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path file = it->path();
        const auto pid = temp_writer(file.filename().string());
        if (!pid) continue;
        struct stat st {};
        // lstat does not follow links, so a symlink with a matching name is skipped, as is a
        // folder.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        // A start within a second or two of the last write may be the writer
        // itself (the two clocks are read apart): such a file stays.
        const auto started = proc::started_at(*pid);
        // Process ids are reused, so a live pid alone proves nothing. For a file last written at
        // 1000, a process started at 990 or 1001.5 keeps it; one started at 1010 came too late to
        // be the writer, and the file goes. No start time also means removal.
        if (started && *started <= written + 2.0) continue;
        if (::unlink(file.c_str()) == 0) ++removed;
    }
    if (removed) {
        try {
            sync_directory(dir);
        } catch (const fs::filesystem_error&) {
            // the files are gone all the same
        }
        log_info("[临时文件] 已清理 {} 个中断的保存留下的临时文件（{}）", removed, dir.native());
    }
    return removed;
}

// The folder is marked before the sweep and the lock is released first, so a second caller may
// return while the first is still sweeping, and a failed sweep is not repeated in this process.
// Paths are compared as text: "data/./x" and "data/x" count as one, but a relative and an absolute
// spelling count as two.
void remove_stale_temps_once(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<std::string>* swept = new std::set<std::string>();  // never destroyed: holds may come at exit
    {
        std::lock_guard lk(mutex);
        if (!swept->insert(dir.lexically_normal().native()).second) return;
    }
    try {
        remove_stale_temps(dir);
    } catch (const std::exception&) {
        // a sweep that cannot run leaves the files; the hold goes on
    }
}

// owner_only shapes just the last folder, and only when it is created here: parents get default
// permissions, and an existing folder keeps its mode.
void ensure_directory(const fs::path& dir, bool owner_only) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    // The root folder is its own parent, hence the comparison with dir.
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        fs::create_directories(parent, ec);
        if (ec) throw fs::filesystem_error("create folder", parent, ec);
    }
    if (::mkdir(dir.c_str(), owner_only ? 0700 : 0777) != 0) {
        // Saved because the is_directory check below may change errno before it is reported.
        const int err = errno;
        if (err == EEXIST && fs::is_directory(dir, ec)) return;  // made by someone else meanwhile
        fail("create folder", dir, err);
    }
    sync_directory(folder_of(dir));
}

// False means there was nothing to remove. An exception from the folder sync comes after the file
// is already gone.
bool remove_durable(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT) return false;
        fail("remove", file, errno);
    }
    sync_directory(folder_of(file));
    return true;
}

fs::path set_aside_corrupt(const fs::path& file) {
    const auto epoch = static_cast<long long>(std::floor(clock::wall()));
    const std::string base = fmt::format("{}.corrupt-{}", file.native(), epoch);
    fs::path aside = base;
    // rename would silently replace an earlier copy, so a free name is sought:
    // "a.json.corrupt-1700000000", then the same with "-2", "-3". symlink_status counts a dangling
    // link as taken.
    for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) aside = fmt::format("{}-{}", base, n);
    if (::rename(file.c_str(), aside.c_str()) != 0) fail("rename", file, errno);
    sync_directory(folder_of(file));
    return aside;
}

std::string read_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("open", file, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", file, errno);
        }
        // Only a zero-byte read marks the end; a short read just appends what came and goes on.
        // The bytes are returned unaltered.
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Gives the form of Python's OSError text, such as "[Errno 2] No such file or directory:
// 'a.json'". strerror is used only for the two categories whose values are errno numbers here;
// others supply their own message.
std::string os_error_text(const fs::filesystem_error& e) {
    const int err = e.code().value();
    const std::string reason = e.code().category() == std::generic_category() ||
                                       e.code().category() == std::system_category()
                                   ? std::string(std::strerror(err))
                                   : e.code().message();
    if (e.path1().empty()) return fmt::format("[Errno {}] {}", err, reason);
    return fmt::format("[Errno {}] {}: '{}'", err, reason, e.path1().native());
}

}  // namespace sh::files
