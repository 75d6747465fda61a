// app.verify_desk's constants and find_edge.
#include "py/host_text_py.h"
#include "py/nogil.h"
#include "verify_desk/bindings.h"
#include "verify_desk/browser_env.h"
#include "verify_desk/desk_constants.h"

namespace pb = pybind11;

namespace sh::desk {

// Publishes the C++ side's constants to Python once, at module load, so later reads touch no C++
// code. Plain values go through docs, which attaches type and description; _STAGES is set directly
// and gets neither. find_edge is the exception: it searches anew on every call.
void bind_constants(pb::module_& m, py::ModuleDocs& docs) {
    docs.value(m, "GOOFISH_IM", "str", "The marketplace's web IM page, which the browser opens.") = goofish_im();
    docs.value(m, "VERIFY_TIMEOUT", "int", "A run's overall wait for a usable login, in seconds.") = VERIFY_TIMEOUT;
    docs.value(m, "POLL_INTERVAL", "float", "Seconds between two cookie reads of a run.") = POLL_INTERVAL;
    // Gathered in a list because a tuple cannot grow, then frozen so Python callers cannot alter
    // the shared hints.
    pb::list hints;
    for (const auto& h : login_url_hints()) hints.append(py::py_text(h));
    docs.value(m, "LOGIN_URL_HINTS", "tuple[str, ...]", "Address fragments that mark a login page.") = pb::tuple(hints);
    docs.value(m, "ERR_NO_EDGE", "str", "The refusal shown when no Edge browser is installed.") = ERR_NO_EDGE;
    docs.value(m, "MSG_NEED_LOGIN", "str", "The message shown while the browser stands on a login page.") =
        MSG_NEED_LOGIN;
    docs.value(m, "MSG_WAIT", "str", "The message shown while the user passes the slider.") = MSG_WAIT;
    // A copy: edits made to _STAGES from Python never reach stages().
    pb::dict table;
    for (const auto& [stage, message] : stages()) table[py::py_text(stage)] = py::py_text(message);
    m.attr("_STAGES") = table;
    m.def(
        "find_edge", [] { return py::without_gil([] { return BrowserEnv::Default()->find_edge(); }); },
        docs.fn("() -> str", "The Edge browser's executable path, \"\" when none is installed."));
}

}  // namespace sh::desk
