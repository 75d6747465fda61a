// The Windows search order for the browser, over injected lookups.
#include "verify_desk/browser_env.h"

namespace sh::desk {

const char* const kEdgeInstallTemplates[3] = {
    "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
    "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe",
    "%LOCALAPPDATA%\\Microsoft\\Edge\\Application\\msedge.exe",
};
const char* const kEdgeAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::string find_edge_with(const EdgeLookups& lookups) {
    std::string candidates[3];
    for (int i = 0; i < 3; ++i) candidates[i] = lookups.expand(kEdgeInstallTemplates[i]);
    for (const auto& c : candidates)
        if (!c.empty() && lookups.is_regular_file(c)) return c;
    for (int hive = 0; hive < 2; ++hive) {
        const RegistryRead read = lookups.read_app_path(hive);
        if (read.kind == RegistryRead::other_failure) return "";
        if (read.kind == RegistryRead::os_error) continue;
        if (!read.data.empty() && lookups.is_regular_file(read.data)) return read.data;
    }
    return "";
}

}  // namespace sh::desk
