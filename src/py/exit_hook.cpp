#include "py/exit_hook.h"

#include <pybind11/pybind11.h>

#include "base/background.h"
#include "py/nogil.h"

namespace sh::py {

void install_exit_hook() {
    if (!bg::claim_exit_hook()) return;
    pybind11::module_::import("atexit").attr("register")(
        pybind11::cpp_function([] { without_gil([] { bg::stop_all(kExitStopSeconds); }); }));
}

}  // namespace sh::py
