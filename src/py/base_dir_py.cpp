#include "py/base_dir_py.h"

#include <memory>

#include "py/host_call.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

std::string PyBaseDir::get_base_dir() {
    return call_host("paths.get_base_dir", [] {
        pb::object paths = pb::module_::import("paths");
        return text(paths.attr("get_base_dir")());
    });
}

void install_py_base_dir() {
    if (!host::base_dir_service()) host::set_base_dir_service(std::make_shared<PyBaseDir>());
}

}  // namespace sh::py
