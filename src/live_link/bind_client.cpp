// app.live_link: the client's construction, its attributes and the loop
// thread and flags as the host looks at them.
#include "live_link/bind_order_receiver.h"
#include "live_link/bindings.h"
#include "py/ai_agent_py.h"
#include "py/config_store_py.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/runtime_state_py.h"
#include "py/safety_filter_py.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

namespace {

// The connection thread as the host looks at it.
struct LoopThread {
    // Each is_alive call goes through this handle, so a view the host keeps reports the state at
    // the time of the call, not at the time it was made.
    Client client;
};

// One of the client's two steering flags.
struct LoopFlag {
    Client client;
    // Fixed when the view is made: the _stop property passes false and is_set then asks
    // stop_requested; _force_restart passes true and is_set asks restart_requested.
    bool restart;  // _force_restart, else _stop
};

// The host object behind a core service, or None when the service is not one.
template <class T, class Host>
pb::object host_object(const std::shared_ptr<Host>& service) {
    // The cast gives null both for an empty pointer and for a service of another class, so both
    // end as None. A client built with state=None takes the first way.
    auto wrapped = std::dynamic_pointer_cast<T>(service);
    return wrapped ? wrapped->object() : pb::none();
}

}  // namespace

// Registers the two view classes, then the constructor and the attributes. The views get no Python
// constructor, so the host obtains them only from the _thread, _stop and _force_restart
// properties. Getters wrapped in nogil or without_gil let the GIL go for the core call; those
// bound as bare member pointers, such as _last_activity, run with it held.
void bind_client(pb::module_& m, ClientClass& cls, py::ModuleDocs& docs) {
    pb::class_<LoopThread>(m, "_LoopThread")
        .def("is_alive", [](const LoopThread& t) { return without_gil([&] { return t.client->loop_alive(); }); })
        .def_property_readonly("name", [](const LoopThread&) { return kLoopThreadName; })
        .def_property_readonly("daemon", [](const LoopThread&) { return true; });

    pb::class_<LoopFlag>(m, "_LoopFlag").def("is_set", [](const LoopFlag& f) {
        return f.restart ? f.client->restart_requested() : f.client->stop_requested();
    });

    cls.def(pb::init([](pb::object config_store, pb::object state, pb::object cookie) {
                // Checked before anything is built, so an unsuitable object fails at construction
                // and not later, at the first read of a setting.
                py::require_config_store(config_store, "DivuziDidova(config_store)",
                                         {py::StoreCall::get, py::StoreCall::section, py::StoreCall::feature});
                auto store = std::make_shared<py::PyConfigStore>(config_store);
                // Stays null when the host passes None; the client is then built without a runtime
                // state and the state property reads as None.
                std::shared_ptr<py::PyRuntimeState> runtime;
                if (!state.is_none()) runtime = std::make_shared<py::PyRuntimeState>(state);
                std::string cookie_text = py::text_if_true(cookie);
                ClientServices services;
                services.store = store;
                services.state = runtime;
                // Made on a core thread: the store's object is read inside the host call.
                services.make_ai = [store]() -> std::shared_ptr<host::AiAgent> {
                    return py::call_host("ai_agent.AIAgent", [&] { return py::make_host_ai_agent(store->object()); });
                };
                // Like the AI factory, this captures the store wrapper by value. The shared
                // pointer keeps the wrapper alive for as long as the factory exists, well past the
                // end of this constructor call.
                services.make_safety = [store]() -> std::shared_ptr<host::SafetyFilter> {
                    return py::call_host("safety.SafetyFilter",
                                         [&] { return py::make_host_safety_filter(store->object()); });
                };
                // The arguments are all in C++ form by this point, so the client can be
                // constructed with the GIL released. The two factories take their own way back
                // into the host through call_host.
                return without_gil(
                    [&] { return std::make_shared<DivuziDidova>(std::move(services), std::move(cookie_text)); });
            }),
            "config_store"_a, "state"_a, "cookie"_a = "",
            docs.fn("(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None, cookie: str = "
                    "'') -> None",
                    "A client over the host's configuration store and runtime state, with the account's cookie string. "
                    "Raises TypeError when config_store lacks get, section or feature."));

    // ---- attributes
    cls.def_property_readonly(
           "store", [](const DivuziDidova& c) { return host_object<py::PyConfigStore>(c.store()); },
           docs.prop("app._host.ConfigStore", "The host's configuration store."))
        .def_property_readonly(
            "state", [](const DivuziDidova& c) { return host_object<py::PyRuntimeState>(c.state()); },
            docs.prop("app._host.RuntimeState | None", "The account's runtime state (the host's object)."))
        .def_property(
            "account_id", nogil(&DivuziDidova::account_id),
            [](DivuziDidova& c, pb::handle v) {
                // Read while the GIL is held; only the finished string crosses into the section
                // without it.
                std::string id = py::text(v);
                without_gil([&] { c.set_account_id(std::move(id)); });
            },
            docs.prop("str", "The account id the client serves (settable; \"\" for the default account)."))
        .def_property(
            "account_name", nogil(&DivuziDidova::account_name),
            [](DivuziDidova& c, pb::handle v) {
                std::string name = py::text(v);
                without_gil([&] { c.set_account_name(std::move(name)); });
            },
            docs.prop("str", "The account's display name (settable)."))
        .def_property_readonly("reply_rules", &DivuziDidova::reply_rules,
                               docs.prop("app.reply_rules.ReplyRules", "The client's reply rules and reply gate."))
        .def_property_readonly(
            "ai", [](const DivuziDidova& c) { return host_object<py::PyAiAgent>(c.ai()); },
            docs.prop("app._host.AIAgent", "The host's AI reply agent built for this client."))
        .def_property_readonly(
            "safety", [](const DivuziDidova& c) { return host_object<py::PySafetyFilter>(c.safety()); },
            docs.prop("app._host.SafetyFilter", "The host's safety filter built for this client."))
        .def_property(
            "shipper",
            [](const DivuziDidova& c) -> pb::object {
                const auto receiver = without_gil([&] { return c.shipper(); });
                if (!receiver) return pb::none();
                // An object attached from Python is handed back as that same object, not as its
                // C++ wrapper, so what the host set is what it reads.
                if (auto attached = std::dynamic_pointer_cast<PyOrderReceiver>(receiver)) return attached->object();
                // Wired in C++ (the account manager): the shipper's class is
                // registered by the module that made it, which hands it out.
                return pb::cast(receiver);
            },
            [](DivuziDidova& c, pb::object receiver) {
                // Remains null when the host assigns None, which detaches the current shipper.
                std::shared_ptr<ports::OrderReceiver> attached;
                if (!receiver.is_none()) {
                    // Tested before the client is touched: a rejected object raises and leaves the
                    // shipper already set in place.
                    if (!pb::hasattr(receiver, "on_order_event"))
                        throw pb::type_error("shipper must have an on_order_event method");
                    // Has to come before the next line, which moves the receiver and leaves it
                    // empty.
                    auto core = core_receiver_of(receiver);
                    attached = std::make_shared<PyOrderReceiver>(std::move(receiver), std::move(core));
                }
                without_gil([&] {
                    // The one replaced goes after the client's lock is let go: its
                    // release takes the GIL.
                    const auto previous = c.shipper();
                    c.set_shipper(std::move(attached));
                });
            },
            docs.prop("app.shipper.Shipper | None",
                      "The shipper that receives the trade reminders (settable; None when none)."))
        .def_property("_cookie", nogil(&DivuziDidova::cookie),
                      [](DivuziDidova& c, pb::handle v) {
                          std::string cookie = py::text_if_true(v);
                          without_gil([&] { c.set_cookie(std::move(cookie)); });
                      })
        .def_property_readonly("apis", &DivuziDidova::apis,
                               docs.prop("app.market_apis.MarketApis", "The account's marketplace API client."))
        .def_property_readonly("myid", nogil(&DivuziDidova::myid),
                               docs.prop("str", "The account's marketplace user id (cookie unb)."))
        .def_property_readonly("device_id", nogil(&DivuziDidova::device_id),
                               docs.prop("str", "The device id the IM registration uses."))
        .def_property_readonly("_token", nogil(&DivuziDidova::token))
        .def_property_readonly("_last_token_refresh", &DivuziDidova::last_token_refresh)
        .def_property_readonly("_last_activity", &DivuziDidova::last_activity)
        .def_property_readonly("_ever_connected", &DivuziDidova::ever_connected)
        .def_property_readonly("_stop",
                               [](const Client& c) {
                                   // A new view on each read, so two reads of the property are
                                   // different Python objects; compare their is_set() results, not
                                   // their identity.
                                   return LoopFlag{c, false};
                               })
        .def_property_readonly("_force_restart",
                               [](const Client& c) {
                                   return LoopFlag{c, true};
                               })
        .def_property_readonly("_thread",
                               [](const Client& c) -> pb::object {
                                   // None until a thread has been started. After that the property
                                   // gives a view, and its is_alive tells whether the loop still
                                   // runs.
                                   const auto started = without_gil([&] { return c->thread_started(); });
                                   return started ? pb::cast(LoopThread{c}) : pb::none();
                               })
        .def_property_readonly("_chat_cids",
                               [](const DivuziDidova& c) {
                                   // Takes a copy of the tracker's map without the GIL; the Python
                                   // objects are then built from the copy, and changing the
                                   // returned dict does not reach the tracker.
                                   const auto cids = without_gil([&] { return c.tracker().chat_cids_json(); });
                                   pb::dict out;
                                   // The pairs are lists in the Json but tuples for the host:
                                   // {"b": ["c", 5]} becomes {"b": ("c", 5)}. Each entry must hold
                                   // at least two elements, as at() throws on a shorter one.
                                   for (const auto& [buyer, entry] : cids.items())
                                       out[py::to_py(buyer)] =
                                           pb::make_tuple(py::to_py(entry.at(0)), py::to_py(entry.at(1)));
                                   return out;
                               })
        .def_property_readonly("_user_item", [](const DivuziDidova& c) {
            // A copy as well, so edits to the returned object leave the tracking unchanged.
            const auto items = without_gil([&] { return c.tracker().user_items_json(); });
            return py::to_py(items);
        });
}

}  // namespace sh::live
