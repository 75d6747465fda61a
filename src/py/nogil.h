#pragma once
// The one way a binding runs a core call: arguments are read with the GIL
// held (py/args.h), the call runs with the GIL released, and the result is
// converted back with the GIL held again.
//
//     return sh::py::to_py(sh::py::without_gil([&] { return core.work(a, b); }));
//     cls.def("start", sh::py::nogil(&Client::start));   // a method as it is
//
// Thread rule: call from a binding, GIL held. The core call must touch no
// Python object (it may call the host only through call_host, which takes the
// GIL back for the length of that call). Every core call that may block,
// sleep, log, take a core lock or start threads goes through here.
#include <pybind11/pybind11.h>

#include <utility>

namespace sh::py {

// Runs fn() without the GIL and hands back what it returned (void too).
template <typename Fn>
decltype(auto) without_gil(Fn&& fn) {
    pybind11::gil_scoped_release release;
    return std::forward<Fn>(fn)();
}

// A method of a core class bound as it is, run without the GIL; the result
// is converted by pybind11 after the GIL is back.
template <typename R, typename C, typename... A>
auto nogil(R (C::*method)(A...)) {
    return [method](C& self, A... args) -> R {
        return without_gil([&]() -> R { return (self.*method)(std::forward<A>(args)...); });
    };
}

template <typename R, typename C, typename... A>
auto nogil(R (C::*method)(A...) const) {
    return [method](const C& self, A... args) -> R {
        return without_gil([&]() -> R { return (self.*method)(std::forward<A>(args)...); });
    };
}

template <typename R, typename... A>
auto nogil(R (*fn)(A...)) {
    return [fn](A... args) -> R { return without_gil([&]() -> R { return fn(std::forward<A>(args)...); }); };
}

}  // namespace sh::py
