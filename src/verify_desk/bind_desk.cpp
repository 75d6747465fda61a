// VerifyDesk for the host, with the static operations of its DevTools client
// and cookie handling; init_verify_desk / get_verify_desk keep the module's
// one instance in `_guard`. Every call that may wait runs without the GIL.
#include <pybind11/stl.h>

#include <memory>

#include "base/log.h"
#include "host/base_dir.h"
#include "py/args.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/repr_py.h"
#include "verify_desk/bindings.h"
#include "verify_desk/cookie_capture.h"
#include "verify_desk/devtools.h"
#include "verify_desk/verify_desk.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::desk {

namespace {

// The desk as the host sees it: the core object and the host's own values.
struct PyDesk {
    // desk_hub_of reads the members hub and config, not the parameters, which have been moved from
    // by then. That works because members are initialised in declaration order, so both are filled
    // before desk_hub is built.
    PyDesk(pb::object config_, pb::object hub_, std::string base_dir)
        : config(std::move(config_)),
          hub(std::move(hub_)),
          desk_hub(desk_hub_of(hub, config)),
          core(std::make_unique<VerifyDesk>(desk_hub, std::move(base_dir))) {}
    // Keep these two declared first: desk_hub is built from them. Destruction runs in reverse, so
    // core goes first, while the hub and the Python objects it may reach still exist.
    pb::object config, hub;
    // Null when the host passed None as hub. Lookups made from it in start hold a plain pointer to
    // this hub, so it must outlive them.
    std::shared_ptr<DeskHub> desk_hub;
    std::unique_ptr<VerifyDesk> core;
};

// str(None) would be a folder named "None" beside the program.
std::string base_dir_text(pb::handle base_dir) {
    // Only None takes the fallback; an empty string is converted like any other value and does not
    // become the current folder.
    if (!base_dir.is_none()) return py::text(base_dir);
    std::string folder = host::current_folder();
    log_warning("[风控处理] 未给出基础目录，浏览器资料目录改放在当前目录下: {}", folder);
    return folder;
}

// Shared by init_verify_desk and the VerifyDesk constructor, which differ only in the receiver
// text they hand to the config check. A config of None skips that check, and user id lookups in
// the configuration then answer with an empty string.
std::shared_ptr<PyDesk> make_desk(const char* receiver, pb::object config, pb::object hub, pb::object base_dir) {
    // Has to come before the next line, which moves config away. A rejected config therefore
    // raises before any desk exists.
    if (!config.is_none()) py::require_config_store(config, receiver, {py::StoreCall::get});
    return std::make_shared<PyDesk>(std::move(config), std::move(hub), base_dir_text(base_dir));
}

}  // namespace

// Registers the module functions, then the channel type, then VerifyDesk. The lambdas share one
// pattern: turn Python arguments into C++ values with the GIL held, release it for the core call,
// and build the Python result once it is held again. A new binding has to keep that order, because
// touching a Python object without the GIL can corrupt the interpreter.
void bind_desk(pb::module_& m, py::ModuleDocs& docs) {
    // Gives the attribute a value at load, so get_verify_desk returns None before the first init
    // instead of raising AttributeError.
    m.attr("_guard") = pb::none();
    m.def(
        "init_verify_desk",
        [m](pb::object config, pb::object account_hub, pb::object base_dir) mutable {
            // If this throws, _guard has not been touched and the earlier desk stays in place.
            auto desk =
                make_desk("init_verify_desk(config)", std::move(config), std::move(account_hub), std::move(base_dir));
            // The Python object shares ownership through the shared_ptr. The same object is stored
            // and returned, so the result of init_verify_desk and a following get_verify_desk are
            // identical under "is".
            pb::object obj = pb::cast(desk);
            // Only the module's reference changes. Nothing here cancels the earlier desk, and
            // callers that still hold it go on using it.
            m.attr("_guard") = obj;
            return obj;
        },
        "config"_a, "account_hub"_a, "base_dir"_a,
        docs.fn("(config: app._host.ConfigStore | None, account_hub: app.account_hub.AccountHub | None, base_dir: str "
                "| os.PathLike[str] | None) -> VerifyDesk",
                "Builds the module-wide VerifyDesk (replacing an earlier one, which keeps running) and returns it. A "
                "base_dir of None is the current folder, with a warning."));
    // Reads the attribute on each call rather than capturing a desk, so a later init_verify_desk
    // is seen at once.
    m.def(
        "get_verify_desk", [m]() { return m.attr("_guard"); },
        docs.fn("() -> VerifyDesk | None", "The module-wide VerifyDesk, None before init_verify_desk."));

    // Bound without a constructor, so calling the type from Python raises TypeError; instances can
    // come only from C++ code.
    pb::class_<Channel>(m, "DevToolsChannel",
                        docs.cls("A WebSocket to one browser page's DevTools endpoint (made by the desk's own run)."))
        .def(
            "send", [](Channel& ch, const std::string& text) { py::without_gil([&] { ch.send(text); }); }, "text"_a,
            docs.fn("(self, text: str) -> None", "Sends one DevTools command (JSON text)."))
        .def(
            "recv",
            [](Channel& ch, std::optional<double> timeout) {
                // The wait happens inside without_gil, and py_text runs after it returns, when the
                // GIL is held again and a Python string may be created.
                return py::py_text(py::without_gil([&] { return ch.receive(timeout); }));
            },
            "timeout"_a = pb::none(),
            docs.fn("(self, timeout: float | None = None) -> str",
                    "The next message, waiting at most timeout seconds (None: the channel's own bound); raises when "
                    "none comes."))
        .def("close", py::nogil(&Channel::close), docs.fn("(self) -> None", "Closes the connection."));

    // The shared_ptr holder has to match what make_desk returns; with the default unique_ptr
    // holder, neither the cast in init_verify_desk nor the factory below could share ownership.
    pb::class_<PyDesk, std::shared_ptr<PyDesk>> cls(
        m, "VerifyDesk",
        docs.cls("The verification desk: start a run for an account, poll status, cancel. Every method returns at once "
                 "and may be called from any host thread."));
    cls.def(
           pb::init([](pb::object config, pb::object hub, pb::object base_dir) {
               // Leaves _guard alone: a desk constructed directly is independent of the module's
               // one, and get_verify_desk does not return it.
               return make_desk("VerifyDesk(config)", std::move(config), std::move(hub), std::move(base_dir));
           }),
           "config"_a, "account_hub"_a, "base_dir"_a,
           docs.fn(
               "(self, config: app._host.ConfigStore | None, account_hub: app.account_hub.AccountHub | None, base_dir: "
               "str | os.PathLike[str] | None) -> None",
               "A desk over the host's configuration store, the AccountHub and the base directory (the browser profile "
               "lives below it; None: the current folder, with a warning). Raises TypeError when config lacks get."))
        .def_readonly("config", &PyDesk::config,
                      docs.prop("app._host.ConfigStore | None", "The host's configuration store."))
        .def_readonly(
            "hub", &PyDesk::hub,
            docs.prop("app.account_hub.AccountHub | None", "The account hub the desk writes renewed cookies through."))
        .def_property_readonly(
            "base_dir", [](const PyDesk& d) { return d.core->base_dir(); }, docs.prop("str", "The base directory."))
        .def(
            "status", [](const PyDesk& d) { return py::to_py(py::without_gil([&] { return d.core->status(); })); },
            docs.fn("(self) -> app._records.VerifyStatus",
                    "{\"stage\", \"message\", \"account_id\", \"started_at\", \"finished_at\", \"busy\", \"edge\"}."))
        .def(
            "start",
            [](PyDesk& d, pb::object account_id) {
                // The id is kept in two forms. The core works with this text, while the lookup
                // below hands the hub the caller's own object: for start(7), id is "7" but
                // get_account receives the integer 7, so a hub keyed by integers still finds its
                // account.
                const std::string id = py::text(account_id);
                // Must be made while the GIL is held, since it stores a reference to account_id.
                // With no hub, the dynamic_cast inside yields null and the lookup comes back
                // empty.
                const DeskLookup lookup = desk_lookup_of(d.desk_hub, account_id);
                // The lookup takes the GIL itself when it is called, so start can run without it.
                return py::to_py(py::without_gil([&] { return d.core->start(id, lookup); }));
            },
            "account_id"_a,
            docs.fn("(self, account_id: str) -> app._records.DeskAnswer",
                    "Begins a verification for the account and returns at once: {\"ok\": True, \"stage\": "
                    "\"launching\"} or {\"ok\": False, \"error\"} (busy, no browser, unknown account)."))
        .def(
            "cancel", [](PyDesk& d) { return py::to_py(py::without_gil([&] { return d.core->cancel(); })); },
            docs.fn("(self) -> app._records.DeskAnswer", "Ends the current run (closing the browser): {\"ok\": True}."))
        .def(
            "_set",
            [](PyDesk& d, const std::string& stage, const std::string& message, pb::kwargs fields) {
                // Reads the keyword arguments into Json up front, since the kwargs dict may not be
                // touched once the GIL is released.
                const Json extra = py::from_py(fields);
                py::without_gil([&] { d.core->set(stage, message, extra); });
            },
            "stage"_a, "message"_a = "")
        .def("_kill_browser", [](PyDesk& d) { py::without_gil([&] { d.core->kill_browser(); }); })
        .def(
            "_fail_notify",
            [](PyDesk& d, pb::object ctx, pb::object detail) {
                // Wraps ctx and never returns null, hence the unchecked dereference below. Its
                // fields are not copied here: each is read from the host object when asked for, in
                // a call that takes the GIL for itself, so this also works inside without_gil.
                auto account = desk_account_of(std::move(ctx));
                const std::string text = py::text(detail);
                py::without_gil([&] { d.core->fail_notify(*account, text); });
            },
            "ctx"_a, "detail"_a)
        .def(
            "_wait_idle",
            [](const PyDesk& d, double seconds) { return py::without_gil([&] { return d.core->wait_idle(seconds); }); },
            "seconds"_a);

    // These operations are static because they use no desk state: the port, address or channel
    // comes in as an argument, so they can be called without building a VerifyDesk.
    cls.def_static("_pick_port", py::nogil(&pick_port), "start"_a = 9333)
        .def_static(
            "_wait_page_target",
            [](int port, double timeout) { return py::without_gil([&] { return wait_page_target(port, timeout); }); },
            "port"_a, "timeout"_a = 20.0)
        .def_static("_cdp_connect", py::nogil(&cdp_connect), "ws_url"_a, "timeout"_a = 8.0)
        .def_static(
            "_cdp",
            [](Channel& ws, long long msg_id, const std::string& method, pb::object params, double timeout) {
                // Omitted params become an empty JSON object rather than null, so _cdp(ws, 1,
                // method) passes {} to cdp.
                const Json p = params.is_none() ? Json::object() : py::from_py(params);
                return py::without_gil([&] { return cdp(ws, msg_id, method, p, timeout); });
            },
            "ws"_a, "msg_id"_a, "method"_a, "params"_a = pb::none(), "timeout"_a = 8.0)
        .def_static("_looks_like_login", py::nogil(&looks_like_login), "port"_a)
        .def_static(
            "_read_cookies", [](int port) { return py::without_gil([&] { return read_cookies(port); }); }, "port"_a)
        .def_static(
            "_build_cookie_str",
            [](pb::object cookies) {
                // None counts as no cookies: build_cookie_str receives an empty array, not a JSON
                // null.
                const Json list = cookies.is_none() ? Json::array() : py::from_py(cookies);
                return py::without_gil([&] { return build_cookie_str(list); });
            },
            "cookies"_a)
        .def_static(
            "_usable",
            [](pb::object cookie) {
                // The conversion needs the GIL; usable then sees only the C++ string.
                const std::string text = py::text(cookie);
                return py::without_gil([&] { return usable(text); });
            },
            "cookie"_a)
        .def_static(
            "_cookie_list",
            [](pb::object cookie_str) {
                // The default None goes through text_if_true because plain py::text would turn it
                // into the word "None" and have it parsed as a cookie.
                const std::string text = py::text_if_true(cookie_str);
                return py::to_py(py::without_gil([&] { return cookie_list(text); }));
            },
            "cookie_str"_a = pb::none())
        .def_static(
            "_open_with_cookie",
            [](const std::string& ws_url, pb::object cookie_str, const std::string& url) {
                // As in _cookie_list, None must not become the word "None". The lambda below may
                // hold text by reference because it finishes before this function returns.
                const std::string text = py::text_if_true(cookie_str);
                py::without_gil([&] { open_with_cookie(ws_url, text, url); });
            },
            "ws_url"_a, "cookie_str"_a, "url"_a);
    // These names are keys of the status answer. Renaming one there means changing it here and in
    // describe_module, which repeats the list.
    py::bind_status_repr(cls, {"stage", "account_id", "busy"},
                         docs.fn("(self) -> str", "Names the stage, the account and whether a run is busy."));
}

}  // namespace sh::desk
