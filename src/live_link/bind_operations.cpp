// app.live_link: starting, stopping and steering the client.
#include "live_link/bindings.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

// Puts the client's run control on its Python class: starting, stopping, taking new cookies,
// waiting, dispatching a message and draining orders. Methods that need no conversion are bound
// straight through nogil. Those given Python objects go through a lambda in two steps: the
// argument becomes a C++ value while the GIL is still held, then the client method runs inside
// without_gil, so other Python threads can go on meanwhile.
void bind_operations(ClientClass& cls, py::ModuleDocs& docs) {
    cls.def("_label", nogil(&DivuziDidova::label))
        .def("start", nogil(&DivuziDidova::start),
             docs.fn("(self) -> None",
                     "Starts a new connection thread; callers use ensure_started, which checks for a running one."))
        .def("ensure_started", nogil(&DivuziDidova::ensure_started),
             docs.fn("(self) -> None",
                     "Starts or resumes the client unless it has no user id or its connection thread runs."))
        .def("stop", nogil(&DivuziDidova::stop),
             docs.fn("(self) -> None",
                     "Stops the client: closes the connection, ends the thread at its next check. Does not wait."))
        .def(
            "apply_cookie",
            [](DivuziDidova& c, pb::handle cookies_str) {
                // The text has to be a C++ string of its own before the GIL is dropped, since the
                // handle may not be read without it.
                const std::string text = py::text_if_true(cookies_str);
                without_gil([&] { c.apply_cookie(text); });
            },
            "cookies_str"_a,
            docs.fn("(self, cookies_str: str) -> None",
                    "Takes new login cookies and reconnects at once. When they are another seller's login "
                    "(another unb), nothing made for the old one is sent under the new: AI answers under way "
                    "are dropped, and queued trade reminders go back to the shipper as given up."))
        .def(
            "_wait_or_restart",
            [](const DivuziDidova& c, double seconds) { without_gil([&] { c.wait_or_restart(seconds); }); },
            "seconds"_a)
        .def(
            "_dispatch",
            [](DivuziDidova& c, pb::handle message) {
                // The whole message is turned into Json up front, so dispatch touches no Python
                // object while it runs without the GIL.
                const Json value = py::from_py(message);
                without_gil([&] { c.dispatch(value); });
            },
            "message"_a)
        .def("_drain_orders", nogil(&DivuziDidova::drain_orders));
}

}  // namespace sh::live
