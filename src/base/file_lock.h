#pragma once
// An exclusive advisory lock (flock) on a lock file, shared by every process on
// this machine that opens the same file: two host processes on one base
// directory take turns on what it guards. flock belongs to the open file, so
// two threads of one process that each acquire also exclude each other; a
// caller that nests acquisitions on one thread counts them itself.
//
// The wait is bounded and polls (real time, never the test clock's scale):
// the other holder is a process we cannot wake. The lock ends with the object
// or with the process, so a process killed while holding it blocks no one.
// Thread rule: one object belongs to one thread; distinct objects are free.
#include <chrono>
#include <filesystem>

namespace sh::files {

class FileLock {
public:
    // Waits at most `timeout` for the lock on `lock_file`, created owner-only
    // when missing (its folder must exist). The result is false (holds
    // nothing) when the wait expired; throws filesystem_error when the file
    // cannot be opened.
    static FileLock acquire(const std::filesystem::path& lock_file, std::chrono::milliseconds timeout);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    explicit operator bool() const { return fd_ >= 0; }
    void release();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace sh::files
