/*
 * Asks the host for its base directory inside one call_host, and turns a None answer into an error
 * before it can become text.
 */
#include "py/base_dir_py.h"

#include <memory>

#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

std::string PyBaseDir::get_base_dir() {
    return call_host("paths.get_base_dir", [] {
        pb::object paths = import_host_module("paths");
        pb::object answer = paths.attr("get_base_dir")();
        // str(None) would be a folder named "None" beside the program
        if (answer.is_none()) throw host::HostError("paths.get_base_dir: answered None", "get_base_dir() 返回了 None");
        return text(answer);
    });
}

void install_py_base_dir() {
    // A service set earlier stays, so repeated calls from several modules change nothing.
    if (!host::base_dir_service()) host::set_base_dir_service(std::make_shared<PyBaseDir>());
}

}  // namespace sh::py
