#pragma once
// The platform layer of the verification desk, in the manner of LevelDB's
// Env: one abstract interface for finding the browser, launching it and
// ending it, with an implementation per platform chosen at build time
// (browser_env_posix.cpp, browser_env_windows.cpp). Nothing here keeps state
// between calls: the search runs anew on every find_edge.
//
// Threads: every operation may be called from any thread at once; a
// BrowserProcess handle is ended by one thread (the desk hands it over in one
// exchange).
//
// This header includes the standard library alone: the Windows file is
// compile-checked on its own with a cross compiler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sh::desk {

// One launched browser: its process id, and whatever the platform needs to
// end it (the POSIX process group, the Windows process handle).
class BrowserProcess {
public:
    virtual ~BrowserProcess() = default;
    virtual long pid() const = 0;
};

struct LaunchResult {
    std::unique_ptr<BrowserProcess> process;  // null: not started
    std::string error;                        // why not, when null
};

class BrowserEnv {
public:
    virtual ~BrowserEnv() = default;

    // The full path of the browser's executable, or "" when none is found.
    // Never throws, never caches.
    virtual std::string find_edge() = 0;
    // Starts argv (argv[0] the executable, run as it is, no search) with its
    // standard streams discarded and nothing else of ours inherited.
    virtual LaunchResult launch(const std::vector<std::string>& argv) = 0;
    // The same for a process nobody keeps: it is reaped on its own. Returns
    // "" when started, else the reason.
    virtual std::string launch_untracked(const std::vector<std::string>& argv) = 0;
    // Ends the process and every process it started, waiting at most 10 s;
    // when that cannot be done, that one process. Never throws. A process
    // that is no longer this host's own child is left alone: its id may
    // name a stranger by then.
    virtual void end_tree(BrowserProcess& process) = 0;
    // Whether the process has ended (ended from outside, say); it is not
    // reaped, so its id stays its own until end_tree. Never throws.
    virtual bool exited(const BrowserProcess& /*process*/) { return false; }
    // Ends any browser left running on this profile by an earlier run or an
    // earlier host process: every process whose command line holds exactly
    // `user_data_dir_arg` ("--user-data-dir=" + the folder). Returns how many
    // were ended. Never reaps one: a browser another desk holds is that
    // desk's to reap. Never throws; a platform that cannot tell does nothing.
    virtual int end_profile_leftovers(const std::string& user_data_dir_arg) = 0;

    // The platform's implementation; lives for the whole process.
    static BrowserEnv* Default();
};

// Microsoft Edge's install locations on Windows, as templates, in the order
// they are tried, and its App Paths registry key.
extern const char* const kEdgeInstallTemplates[3];
extern const char* const kEdgeAppPathsKey;

// The outcome of reading the App Paths value in one hive.
struct RegistryRead {
    enum Kind { found, os_error, other_failure } kind = os_error;
    std::string data;  // the value's data as stored (found only)
};

// What the Windows search reads of the system, injected so that the search
// order is one platform-free function (tested on any platform). The lookups
// never throw: a failure is an answer (no file, an OS error, another failure).
struct EdgeLookups {
    std::function<std::string(const std::string&)> expand;  // %NAME% references; unknown ones stay
    std::function<bool(const std::string&)> is_regular_file;
    std::function<RegistryRead(int hive)> read_app_path;  // hive 0: HKLM, 1: HKCU
};

// The three expanded templates first (all expanded before any test), then
// the registry, HKLM before HKCU: an OS error moves to the next hive,
// anything else ends the search. "" when nothing names an existing file.
std::string find_edge_with(const EdgeLookups& lookups);

}  // namespace sh::desk
