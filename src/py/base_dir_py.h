#pragma once
// The host's base-directory service (module `paths`) as host::BaseDir, and
// its installation as the process-wide one.
//
// Thread rule: get_base_dir may be called from any core thread without the
// GIL (it takes it for its one call); install_py_base_dir at module load,
// GIL held.
#include "host/base_dir.h"

namespace sh::py {

// get_base_dir of the host module `paths`, looked up at every call (not when
// a module loads), its answer taken as str(). Failures, and an answer of
// None, throw HostError.
class PyBaseDir final : public host::BaseDir {
public:
    std::string get_base_dir() override;
};

// Installs PyBaseDir as the process-wide service unless one is installed.
// Called by every module that stores files; GIL held.
void install_py_base_dir();

}  // namespace sh::py
