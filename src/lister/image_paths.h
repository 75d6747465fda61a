#pragma once
// How a picture reference of a template reads as a path: whether it is
// absolute, its last component, and whether its form can only name something
// other than a regular local file (a network share, a device, a system
// folder), so it is never opened. Two rule sets: the Windows one and the
// POSIX one; the native one is in use, both are pure text functions so each
// can be checked on any platform.
//
// Threads: pure functions of their arguments; any thread.
#include <string>
#include <string_view>

namespace sh::lister {

enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::posix;
#endif

// "http://" or "https://" at the start, as written (the scheme's case counts).
bool is_web_link(std::string_view ref);

struct PathForm {
    bool absolute = false;
    bool refused = false;  // a share, device or system path, or a last component that names no file
    std::string name;      // the last component
};

PathForm path_form(std::string_view ref, PathStyle style = NATIVE_PATH_STYLE);

// A resolved (canonical) path that lies where no picture may come from: on
// POSIX under /dev, /proc or /sys; on Windows a share or device path.
bool is_system_path(std::string_view resolved, PathStyle style = NATIVE_PATH_STYLE);

}  // namespace sh::lister
