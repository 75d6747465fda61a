// app.verify_desk's constants and find_edge.
#include "py/host_text_py.h"
#include "py/nogil.h"
#include "verify_desk/bindings.h"
#include "verify_desk/browser_env.h"
#include "verify_desk/desk_constants.h"

namespace pb = pybind11;

namespace sh::desk {

void bind_constants(pb::module_& m) {
    m.attr("GOOFISH_IM") = goofish_im();
    m.attr("VERIFY_TIMEOUT") = VERIFY_TIMEOUT;
    m.attr("POLL_INTERVAL") = POLL_INTERVAL;
    pb::list hints;
    for (const auto& h : login_url_hints()) hints.append(py::py_text(h));
    m.attr("LOGIN_URL_HINTS") = pb::tuple(hints);
    m.attr("ERR_NO_EDGE") = ERR_NO_EDGE;
    m.attr("MSG_NEED_LOGIN") = MSG_NEED_LOGIN;
    m.attr("MSG_WAIT") = MSG_WAIT;
    pb::dict table;
    for (const auto& [stage, message] : stages()) table[py::py_text(stage)] = py::py_text(message);
    m.attr("_STAGES") = table;
    m.def("find_edge", [] { return py::without_gil([] { return BrowserEnv::Default()->find_edge(); }); });
}

}  // namespace sh::desk
