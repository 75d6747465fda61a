#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace sh::files {

namespace fs = std::filesystem;

FileLock FileLock::acquire(const fs::path& lock_file, std::chrono::milliseconds timeout) {
    int fd;
    do fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw fs::filesystem_error("open lock", lock_file, std::error_code(errno, std::generic_category()));
    FileLock held(fd);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR)
            throw fs::filesystem_error("lock", lock_file, std::error_code(err, std::generic_category()));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return {};
        // Short turns at first (the usual holder saves one small file), longer
        // ones later so a long wait does not spin.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the only descriptor of the open file drops the flock with it.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace sh::files
