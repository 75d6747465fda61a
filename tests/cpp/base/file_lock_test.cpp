/*
 * Tests FileLock between two holders in one process and between two processes, using lock files in
 * a temporary folder named after the process id. A wait that runs out gives a false lock, while a
 * missing folder throws.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/file_lock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sh::files::FileLock;

namespace {

fs::path lock_path(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("file_lock_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

}  // namespace

TEST(FileLock, ExcludesAnotherHolderUntilReleasedAndTheWaitIsBounded) {
    const fs::path path = lock_path("a.lock");
    FileLock first = FileLock::acquire(path, 1s);
    ASSERT_TRUE(first);
    // A second open of the same file is another holder, even in this process.
    EXPECT_FALSE(FileLock::acquire(path, 30ms));
    first.release();
    // The lock is a temporary that ends with this statement, so nothing is held when the folder is
    // removed.
    EXPECT_TRUE(FileLock::acquire(path, 30ms));
    fs::remove_all(path.parent_path());
}

TEST(FileLock, AnotherProcessWaitsAndADeadHolderBlocksNoOne) {
    const fs::path path = lock_path("b.lock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held = FileLock::acquire(path, 1s);
        char c = held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();  // killed while holding the lock
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has reported its lock; without this the parent could try first and
    // win.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(FileLock::acquire(path, 50ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL runs no destructors, so the lock must fall free through the death of its process.
    // The lock file itself is still there.
    EXPECT_TRUE(FileLock::acquire(path, 1s));
    ::close(ready[0]);
    ::close(ready[1]);
    fs::remove_all(path.parent_path());
}

TEST(FileLock, MissingFolderIsAnError) {
    EXPECT_THROW(FileLock::acquire("/nonexistent-folder-xyz/x.lock", 10ms), fs::filesystem_error);
}
