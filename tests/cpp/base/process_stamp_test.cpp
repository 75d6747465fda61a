// Whether the writer a file names still runs: this process, a process that
// ended (reaped or a zombie), and a later process that got the same id.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "base/process_stamp.h"

using namespace sh;

namespace {

// A child that ends at once; reaped when `reap`.
pid_t ended_child(bool reap) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (reap) {
        ::waitpid(pid, nullptr, 0);
    } else {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // a zombie until reaped
    }
    return pid;
}

}  // namespace

TEST(ProcessStamp, TellsARunningWriterFromOneThatIsGone) {
    const proc::ProcessStamp& me = proc::this_process();
    EXPECT_EQ(me.pid, ::getpid());
    EXPECT_FALSE(me.start.empty());
    EXPECT_TRUE(proc::alive(me));
    EXPECT_TRUE(proc::alive({me.pid, ""}));               // a stamp that knows no start: the id runs
    EXPECT_FALSE(proc::alive({me.pid, me.start + "0"}));  // the id given again to a later process
    EXPECT_FALSE(proc::alive({}));

    const auto started = proc::started_at(me.pid);
    ASSERT_TRUE(started);
    EXPECT_LE(*started, static_cast<double>(std::time(nullptr)) + 1);
    EXPECT_GT(*started, 1e9);

    const pid_t zombie = ended_child(false);
    EXPECT_FALSE(proc::alive({zombie, ""}));
    EXPECT_FALSE(proc::started_at(zombie));
    ::waitpid(zombie, nullptr, 0);
    const pid_t reaped = ended_child(true);
    EXPECT_FALSE(proc::alive({reaped, ""}));
    EXPECT_FALSE(proc::started_at(reaped));
}
