#pragma once
// The host's base directory: the folder under which everything the system
// stores lives (data/cards, data/images, data/edge_profile). The host's
// service is asked anew at every use, so a change of the base directory takes
// effect at the next access.
//
// Threads: the installed service is read and replaced under a lock of its
// own, and asked outside it, so any thread may call base_dir_or_cwd while
// another installs a service; callers hold no core lock and not the GIL (the
// Python adapter takes it for the one call).
#include <memory>
#include <string>

namespace sh::host {

class BaseDir {
public:
    virtual ~BaseDir() = default;
    // The text form of the host's answer; throws when the service fails.
    virtual std::string get_base_dir() = 0;
};

// A fixed folder: for C++ callers without a host, and for tests.
class FixedBaseDir final : public BaseDir {
public:
    explicit FixedBaseDir(std::string dir) : dir_(std::move(dir)) {}
    std::string get_base_dir() override { return dir_; }

private:
    std::string dir_;
};

// The process-wide service. The modules install the host's adapter when they
// load; null until then.
void set_base_dir_service(std::shared_ptr<BaseDir> service);
std::shared_ptr<BaseDir> base_dir_service();

// The process's current working directory ("." when it cannot be read).
std::string current_folder();

// The service's answer; the current working directory when no service is
// installed or it fails in any way (a missing base directory must not stop
// shipping). The first fallback of the process logs one warning naming the
// folder used and why; later ones log nothing.
std::string base_dir_or_cwd();

}  // namespace sh::host
