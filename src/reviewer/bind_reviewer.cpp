// Construction, the module-wide instance, configuration, status, lifecycle,
// providers and the read-only views of app.reviewer.Reviewer.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/config_store_py.h"
#include "py/event_store_py.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "reviewer/bindings.h"
#include "reviewer/review_settings.h"

namespace sh::review {

namespace pb = pybind11;
using namespace pybind11::literals;
using market::MarketApis;

namespace {

// Binds the Reviewer and the functions for its module-wide instance to Python. One shared helper
// checks the host's objects and wraps them in C++ adapters for both the constructor and
// init_reviewer; the read-only properties later unwrap them again. Calls that do the Reviewer's
// work run without the GIL, so a binding converts its arguments before such a call and builds the
// Python result after it. The client provider goes the other way: the Reviewer calls it on
// whichever thread needs a client, and the call goes back into Python from there.
struct Handed {
    std::shared_ptr<host::ConfigStore> config;
    std::shared_ptr<void> state;
    std::shared_ptr<host::EventStore> store;
};

// The configuration store is checked before anything is wrapped, so a wrong object raises under
// the receiver's name and leaves nothing half built. A state or store of None leaves its pointer
// null, and the Reviewer tests for that, for instance before it records an event.
Handed handed(const char* receiver, pb::object config, pb::object state, pb::object store) {  // GIL held
    py::require_config_store(config, receiver, {py::StoreCall::section});
    Handed h;
    h.config = std::make_shared<py::PyConfigStore>(std::move(config));
    // The state is kept as a shared_ptr<void>, which forgets its type. The state property casts it
    // back to PyRef unchecked, so nothing but a PyRef may be stored here.
    if (!state.is_none()) h.state = std::make_shared<py::PyRef>(std::move(state));
    if (!store.is_none()) h.store = std::make_shared<py::PyEventStore>(std::move(store));
    return h;
}

// The provider's answer, on whichever thread asks: a MarketApis is the
// client, None is none; the host's failure (kept as it was raised) or any
// other answer throws with the text that the caller's warning line shows.
Apis ask_provider(const py::PyRef& provider) {
    // The lambda names its return type because its branches return both nullptr and an Apis.
    return py::call_host("client provider", [&]() -> Apis {
        pb::object answer = provider.get()();
        // None is tested before the conversion, so that "no client at present" is not reported as
        // an answer of the wrong type.
        if (answer.is_none()) return nullptr;
        if (Apis client = market::client_or_null(answer)) return client;
        // The message ends with the Python type name of the answer: a provider that returns a dict
        // gives a text ending in "dict".
        throw ports::ProviderAnswerError(std::string("提供者的回答应为 MarketApis 或 None，收到的是 ") +
                                         Py_TYPE(answer.ptr())->tp_name);
    });
}

// None is accepted and gives a null client; _guess_order_id, which dereferences its client, asks
// for the stricter form instead.
Apis apis_arg(pb::handle apis) {  // GIL held
    return market::client_arg(apis, "apis");
}

// Creates or looks up a Python object, so the GIL must be held; callers fetch the client without
// the GIL first and convert it afterwards.
pb::object apis_object(const Apis& apis) { return apis ? pb::cast(apis) : pb::none(); }

}  // namespace

// Runs once while the module loads, but the lambdas registered here run later, on whichever Python
// thread makes the call. They therefore capture nothing from this function.
void bind_reviewer(pb::module_& m, ReviewerClass& cls, py::ModuleDocs& docs) {
    docs.value(m, "DEFAULT_REVIEW", "dict[str, Any]",
               "The review settings the configuration's review section is laid over.") = py::to_py(default_review());
    docs.value(m, "DEFAULT_POLISH", "dict[str, Any]",
               "The polish settings the configuration's polish section is laid over.") = py::to_py(default_polish());
    docs.value(m, "POLL_INTERVAL", "float", "Seconds between two passes of the scheduler.") = POLL_INTERVAL;

    m.def(
        "init_reviewer",
        [](pb::object config, pb::object state, pb::object store) {
            // Wrapping handles Python references and needs the GIL; only the construction on the
            // next line runs without it.
            Handed h = handed("init_reviewer(config_store)", std::move(config), std::move(state), std::move(store));
            return py::without_gil([&] { return init_reviewer(h.config, h.state, h.store); });
        },
        "config_store"_a, "state"_a = pb::none(), "store"_a = pb::none(),
        docs.fn("(config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: "
                "app._host.EventStore | None = None) -> Reviewer",
                "Builds the module-wide Reviewer and returns it; does not start it. An earlier instance is only "
                "replaced, not stopped: its scheduler keeps running, so stop a started one before replacing it."));
    m.def("get_reviewer", py::nogil(&get_reviewer),
          docs.fn("() -> Reviewer | None", "The module-wide Reviewer, None before init_reviewer."));

    docs.describe_class(cls,
                        "Reviews buyers of completed trades after a delay and polishes listings once a day. Every "
                        "method may be called from any thread.");
    cls.def(pb::init([](pb::object config, pb::object state, pb::object store) {
                Handed h = handed("Reviewer(config_store)", std::move(config), std::move(state), std::move(store));
                // The class is held by std::shared_ptr, so the Python object and C++ owners can
                // share one Reviewer, and it lives until the last of them lets go.
                return py::without_gil([&] { return Reviewer::create(h.config, h.state, h.store); });
            }),
            "config_store"_a, "state"_a = pb::none(), "store"_a = pb::none(),
            docs.fn("(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: "
                    "app._host.EventStore | None = None) -> None",
                    "A scheduler over the host's configuration store, runtime state and event store; touches nothing "
                    "else. Raises TypeError when config_store lacks section."));

    cls.def_property_readonly(
        "config",
        [](const Reviewer& r) -> pb::object {
            // The cast succeeds only for the adapter made in handed(). A store of another C++ type
            // has no Python object behind it and reads as None.
            auto store = std::dynamic_pointer_cast<py::PyConfigStore>(r.config());
            return store ? store->object() : pb::none();
        },
        docs.prop("app._host.ConfigStore", "The host's configuration store."));
    cls.def_property_readonly(
        "state",
        [](const Reviewer& r) -> pb::object {
            // No checked cast is possible from shared_ptr<void>, so this one relies on handed()
            // storing only a PyRef. The null test comes first because get() on a missing state
            // would dereference null.
            return r.host_state() ? std::static_pointer_cast<py::PyRef>(r.host_state())->get() : pb::none();
        },
        docs.prop("app._host.RuntimeState | None", "The host's runtime state, or None."));
    cls.def_property_readonly(
        "store",
        [](const Reviewer& r) -> pb::object {
            // A dynamic cast of a null pointer gives null, so a Reviewer built without an event
            // store takes the same path to None as one with a store of another type.
            auto store = std::dynamic_pointer_cast<py::PyEventStore>(r.store());
            return store ? store->object() : pb::none();
        },
        docs.prop("app._host.EventStore | None", "The host's event store, or None."));

    cls.def(
        "cfg",
        [](const Reviewer& r, pb::object key) {
            // The key becomes a C++ string while the GIL is still held, because the lambda below
            // must not touch Python objects.
            const std::string k = py::text(key);
            // The inner call returns, and the GIL is held again, before to_py builds the dict;
            // moving to_py inside the lambda would create Python objects without the GIL.
            return py::to_py(py::without_gil([&] { return r.cfg(k); }));
        },
        "key"_a,
        docs.fn("(self, key: str) -> dict[str, Any]",
                "The effective settings of section key (\"review\" or \"polish\") over its defaults; never fails."));
    cls.def("review_enabled", py::nogil(&Reviewer::review_enabled),
            docs.fn("(self) -> bool", "Whether the review section is enabled."));
    cls.def("polish_enabled", py::nogil(&Reviewer::polish_enabled),
            docs.fn("(self) -> bool", "Whether the polish section is enabled."));
    cls.def(
        "status", [](const Reviewer& r) { return py::to_py(py::without_gil([&] { return r.status(); })); },
        docs.fn("(self) -> app._records.ReviewerStatus",
                "{\"review_enabled\", \"review_dry_run\", \"pending\", \"done\", \"polish_enabled\", "
                "\"polish_last_day\", \"polish_count_today\"}."));
    cls.def("start", py::nogil(&Reviewer::start),
            docs.fn("(self) -> None", "Starts the scheduler thread unless it runs."));
    // The GIL has to be free during the wait: the scheduler thread may need it to finish a
    // provider call or a settings read, and holding it here would use up the whole time limit.
    cls.def("stop", py::nogil(&Reviewer::stop),
            docs.fn("(self) -> None", "Stops the scheduler thread, waiting at most 3 seconds."));

    cls.def(
        "attach_client_provider",
        [](Reviewer& r, pb::object provider) {
            // Checked at attach time, so a wrong argument raises to the caller here and not later
            // on the scheduler thread.
            py::require_callable_or_none(provider, "Reviewer.attach_client_provider's provider");
            ClientProvider p;
            // This tests truth, not just None: a callable object that Python counts as false also
            // leaves p empty, which detaches the provider.
            if (py::truth(provider)) {
                // The reference sits behind a shared_ptr so that copies of the std::function share
                // it. Copying then changes only an atomic C++ count, never a Python reference
                // count, which would need the GIL.
                auto ref = std::make_shared<py::PyRef>(std::move(provider));
                p = [ref] { return ask_provider(*ref); };
            }
            py::without_gil([&] { r.attach_client_provider(std::move(p)); });
        },
        "provider"_a,
        docs.fn("(self, provider: app._host.ReviewerClientProvider | None) -> None",
                "provider() returns the MarketApis to use at that moment, or None. None detaches; anything else that "
                "cannot be called raises TypeError. An answer of another shape counts as none: the refusal "
                "(\"账号凭证不可用\") says what came instead."));
    cls.def(
        "attach_apis",
        [](Reviewer& r, pb::object apis) {
            // The type check happens under the GIL and raises before the Reviewer is touched, so a
            // refused argument leaves the earlier client in place.
            Apis a = apis_arg(apis);
            py::without_gil([&] { r.attach_apis(std::move(a)); });
        },
        "apis"_a,
        docs.fn("(self, apis: app.market_apis.MarketApis | None) -> None",
                "One fixed MarketApis, used when no provider gives one."));
    cls.def(
        "_apis_for",
        [](const Reviewer& r, pb::object /*item: the provider decides*/) {
            // apis_for may call the provider, which enters Python by itself, so it runs without
            // the GIL; the conversion to a Python object stays outside the lambda.
            return apis_object(py::without_gil([&] { return r.apis_for(); }));
        },
        "item"_a = pb::none());

    cls.def_property_readonly(
        "_pending", [](const Reviewer& r) { return py::to_py(py::without_gil([&] { return r.pending_view(); })); });
    cls.def_property_readonly("_done", [](const Reviewer& r) {
        // The keys are copied out first and the set is built afterwards with the GIL held. Each
        // read gives a new set, so changing it in Python does not alter the Reviewer.
        const auto keys = py::without_gil([&] { return r.done_view(); });
        pb::set out;
        for (const auto& k : keys) out.add(py::py_text(k));
        return out;
    });
    cls.def_property_readonly("_polished", [](const Reviewer& r) {
        // Held in a named variable because the loop below iterates through items(), which refers
        // to this value; on a temporary the reference would dangle.
        const Json days = py::without_gil([&] { return r.polished_view(); });
        pb::dict out;
        // The JSON form keeps a day's markers as an array, and Python gets a set: a day with
        // ["__done__"] becomes that day mapped to {"__done__"}.
        for (const auto& [day, markers] : days.items()) {
            pb::set s;
            for (const auto& mk : markers) s.add(py::py_text(mk.get<std::string>()));
            out[py::py_text(day)] = s;
        }
        return out;
    });
    cls.def_property_readonly("_last_polish_day", py::nogil(&Reviewer::last_polish_day));
    cls.def_property_readonly("_polish_count_today", py::nogil(&Reviewer::polish_count_today));
}

}  // namespace sh::review
