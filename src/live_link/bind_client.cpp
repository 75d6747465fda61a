// app.live_link: the client's construction, its attributes and the loop
// thread and flags as the host looks at them.
#include "live_link/bind_order_receiver.h"
#include "py/ai_agent_py.h"
#include "py/config_store_py.h"
#include "py/host_shape_py.h"
#include "py/host_call.h"
#include "py/runtime_state_py.h"
#include "py/safety_filter_py.h"
#include "live_link/bindings.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

namespace {

// The connection thread as the host looks at it.
struct LoopThread {
    Client client;
};

// One of the client's two steering flags.
struct LoopFlag {
    Client client;
    bool restart;  // _force_restart, else _stop
};

// The host object behind a core service, or None when the service is not one.
template <class T, class Host>
pb::object host_object(const std::shared_ptr<Host>& service) {
    auto wrapped = std::dynamic_pointer_cast<T>(service);
    return wrapped ? wrapped->object() : pb::none();
}

}  // namespace

void bind_client(pb::module_& m, ClientClass& cls) {
    pb::class_<LoopThread>(m, "_LoopThread")
        .def("is_alive", [](const LoopThread& t) { return without_gil([&] { return t.client->loop_alive(); }); })
        .def_property_readonly("name", [](const LoopThread&) { return kLoopThreadName; })
        .def_property_readonly("daemon", [](const LoopThread&) { return true; });

    pb::class_<LoopFlag>(m, "_LoopFlag").def(
        "is_set",
        [](const LoopFlag& f) { return f.restart ? f.client->restart_requested() : f.client->stop_requested(); });

    cls.def(pb::init([](pb::object config_store, pb::object state, pb::object cookie) {
                py::require_config_store(config_store, "DivuziDidova(config_store)",
                                         {py::StoreCall::get, py::StoreCall::section, py::StoreCall::feature});
                auto store = std::make_shared<py::PyConfigStore>(config_store);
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
                services.make_safety = [store]() -> std::shared_ptr<host::SafetyFilter> {
                    return py::call_host("safety.SafetyFilter",
                                         [&] { return py::make_host_safety_filter(store->object()); });
                };
                return without_gil(
                    [&] { return std::make_shared<DivuziDidova>(std::move(services), std::move(cookie_text)); });
            }),
            "config_store"_a, "state"_a, "cookie"_a = "");

    // ---- attributes
    cls.def_property_readonly("store", [](const DivuziDidova& c) { return host_object<py::PyConfigStore>(c.store()); })
        .def_property_readonly("state",
                               [](const DivuziDidova& c) { return host_object<py::PyRuntimeState>(c.state()); })
        .def_property("account_id", nogil(&DivuziDidova::account_id),
                      [](DivuziDidova& c, pb::handle v) {
                          std::string id = py::text(v);
                          without_gil([&] { c.set_account_id(std::move(id)); });
                      })
        .def_property("account_name", nogil(&DivuziDidova::account_name),
                      [](DivuziDidova& c, pb::handle v) {
                          std::string name = py::text(v);
                          without_gil([&] { c.set_account_name(std::move(name)); });
                      })
        .def_property_readonly("reply_rules", &DivuziDidova::reply_rules)
        .def_property_readonly("ai", [](const DivuziDidova& c) { return host_object<py::PyAiAgent>(c.ai()); })
        .def_property_readonly("safety",
                               [](const DivuziDidova& c) { return host_object<py::PySafetyFilter>(c.safety()); })
        .def_property(
            "shipper",
            [](const DivuziDidova& c) -> pb::object {
                const auto receiver = without_gil([&] { return c.shipper(); });
                if (!receiver) return pb::none();
                if (auto attached = std::dynamic_pointer_cast<PyOrderReceiver>(receiver)) return attached->object();
                // Wired in C++ (the account manager): the shipper's class is
                // registered by the module that made it, which hands it out.
                return pb::cast(receiver);
            },
            [](DivuziDidova& c, pb::object receiver) {
                std::shared_ptr<ports::OrderReceiver> attached;
                if (!receiver.is_none()) {
                    if (!pb::hasattr(receiver, "on_order_event"))
                        throw pb::type_error("shipper must have an on_order_event method");
                    auto core = core_receiver_of(receiver);
                    attached = std::make_shared<PyOrderReceiver>(std::move(receiver), std::move(core));
                }
                without_gil([&] {
                    // The one replaced goes after the client's lock is let go: its
                    // release takes the GIL.
                    const auto previous = c.shipper();
                    c.set_shipper(std::move(attached));
                });
            })
        .def_property(
            "_cookie", nogil(&DivuziDidova::cookie),
            [](DivuziDidova& c, pb::handle v) {
                std::string cookie = py::text_if_true(v);
                without_gil([&] { c.set_cookie(std::move(cookie)); });
            })
        .def_property_readonly("apis", &DivuziDidova::apis)
        .def_property_readonly("myid", nogil(&DivuziDidova::myid))
        .def_property_readonly("device_id", nogil(&DivuziDidova::device_id))
        .def_property_readonly("_token", nogil(&DivuziDidova::token))
        .def_property_readonly("_last_token_refresh", &DivuziDidova::last_token_refresh)
        .def_property_readonly("_last_activity", &DivuziDidova::last_activity)
        .def_property_readonly("_ever_connected", &DivuziDidova::ever_connected)
        .def_property_readonly("_stop", [](const Client& c) { return LoopFlag{c, false}; })
        .def_property_readonly("_force_restart", [](const Client& c) { return LoopFlag{c, true}; })
        .def_property_readonly("_thread",
                               [](const Client& c) -> pb::object {
                                   const auto started = without_gil([&] { return c->thread_started(); });
                                   return started ? pb::cast(LoopThread{c}) : pb::none();
                               })
        .def_property_readonly("_chat_cids",
                               [](const DivuziDidova& c) {
                                   const auto cids = without_gil([&] { return c.tracker().chat_cids_json(); });
                                   pb::dict out;
                                   for (const auto& [buyer, entry] : cids.items())
                                       out[py::to_py(buyer)] = pb::make_tuple(py::to_py(entry.at(0)),
                                                                                  py::to_py(entry.at(1)));
                                   return out;
                               })
        .def_property_readonly("_user_item", [](const DivuziDidova& c) {
            const auto items = without_gil([&] { return c.tracker().user_items_json(); });
            return py::to_py(items);
        });
}

}  // namespace sh::live
