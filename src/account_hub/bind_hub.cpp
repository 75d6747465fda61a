// app.account_hub: AccountHub - construction on the host's services and
// every operation, each with the GIL released around the core call.
#include <pybind11/stl.h>

#include "account_hub/bindings.h"
#include "py/args.h"
#include "py/client_factories_py.h"
#include "py/config_store_py.h"
#include "py/event_store_py.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/runtime_state_py.h"
#include "shipper/shipper.h"

namespace sh::hub {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

namespace {

// The host's hook, called from whichever thread wrote the cookie back.
struct PyCookieHook {
    std::shared_ptr<py::PyRef> fn;
    void operator()(const std::string& account_id) const {
        py::call_host("account_hub.on_cookie_updated", [&] { fn->get()(py::py_text(account_id)); });
    }
};

// The shipper's neighbour lookups (the lister and the reviewer) as
// app.shipper makes them for its own shippers: taken from one shipper it
// builds, so both modules find the same neighbours the same way. GIL held.
ship::Neighbours shipper_neighbours(const pb::object& config) {
    pb::object cls = pb::module_::import("app.shipper").attr("Shipper");
    pb::object probe = cls(config, pb::cpp_function([](pb::args) {}), pb::none());
    return probe.cast<std::shared_ptr<ship::Shipper>>()->neighbours();
}

HubServices host_services(const pb::object& config) {
    HubServices services;
    services.store = std::make_shared<py::PyConfigStore>(config);
    services.make_state = []() -> std::shared_ptr<host::RuntimeState> { return py::make_host_runtime_state(); };
    services.client_services = [](std::shared_ptr<host::ConfigStore> store, std::shared_ptr<host::RuntimeState> state) {
        live::ClientServices client;
        auto factories = py::host_client_factories(std::dynamic_pointer_cast<py::PyConfigStore>(store));
        client.store = std::move(store);
        client.state = std::move(state);
        client.make_ai = std::move(factories.make_ai);
        client.make_safety = std::move(factories.make_safety);
        return client;
    };
    services.neighbours = [neighbours = shipper_neighbours(config)] { return neighbours; };
    return services;
}

pb::object config_object(const AccountHub& hub) {
    auto host = std::dynamic_pointer_cast<py::PyConfigStore>(hub.config());
    return host ? host->object() : pb::none();
}

}  // namespace

void bind_hub(HubClass& cls) {
    cls.def(pb::init([](pb::object config) {
                // the hub hands the same store to every account's live client and shipper
                py::require_config_store(config, "AccountHub(config)",
                                         {py::StoreCall::get, py::StoreCall::section, py::StoreCall::update,
                                          py::StoreCall::feature});
                HubServices services = host_services(config);
                return without_gil([&] { return std::make_shared<AccountHub>(std::move(services)); });
            }),
            "config"_a);

    cls.def_property_readonly("config", &config_object)
        .def_property_readonly("_store",
                               [](const AccountHub& hub) -> pb::object {
                                   auto host = std::dynamic_pointer_cast<py::PyEventStore>(
                                       without_gil([&] { return hub.event_store(); }));
                                   return host ? host->object() : pb::none();
                               })
        .def_property(
            "on_cookie_updated",
            [](const AccountHub& hub) -> pb::object {
                const CookieHook hook = without_gil([&] { return hub.on_cookie_updated(); });
                const PyCookieHook* held = hook ? hook.target<PyCookieHook>() : nullptr;
                return held ? held->fn->get() : pb::none();
            },
            [](AccountHub& hub, pb::object fn) {
                py::require_callable_or_none(fn, "AccountHub.on_cookie_updated");
                CookieHook hook;
                if (!fn.is_none()) hook = PyCookieHook{std::make_shared<py::PyRef>(std::move(fn))};
                without_gil([&] { hub.set_on_cookie_updated(std::move(hook)); });
            });

    // ---- slots
    cls.def(
           "attach_store",
           [](AccountHub& hub, pb::object store) {
               std::shared_ptr<host::EventStore> handle;
               if (py::truth(store)) handle = std::make_shared<py::PyEventStore>(std::move(store));
               without_gil([&] { hub.attach_store(std::move(handle)); });
           },
           "store"_a)
        .def("load_all", nogil(&AccountHub::load_all))
        .def(
            "_create_context",
            [](AccountHub& hub, pb::handle account_id, pb::handle name, pb::handle cookie) {
                std::string id = py::text(account_id), label = py::text(name), text = py::text_if_true(cookie);
                return without_gil([&] { return hub.create_context(id, label, text); });
            },
            "account_id"_a, "name"_a, "cookie"_a)
        .def(
            "add_account",
            [](AccountHub& hub, pb::handle name) {
                std::string label = py::text_if_true(name);
                return py::to_py(without_gil([&] { return hub.add_account(label); }));
            },
            "name"_a = "")
        .def(
            "remove_account",
            [](AccountHub& hub, pb::handle account_id) {
                std::string id = py::text(account_id);
                without_gil([&] { hub.remove_account(id); });
            },
            "account_id"_a)
        .def(
            "get_account",
            [](const AccountHub& hub, pb::handle account_id) {
                std::string id = py::text(account_id);
                return without_gil([&] { return hub.get_account(id); });
            },
            "account_id"_a)
        .def(
            "get_or_default",
            [](const AccountHub& hub, pb::handle account_id) {
                std::string id = py::text_if_true(account_id);
                return without_gil([&] { return hub.get_or_default(id); });
            },
            "account_id"_a = "")
        .def("list_accounts",
             [](const AccountHub& hub) { return py::to_py(without_gil([&] { return hub.list_accounts(); })); });

    // ---- lifecycle
    const auto by_id = [](void (AccountHub::*op)(const std::string&)) {
        return [op](AccountHub& hub, pb::handle account_id) {
            std::string id = py::text(account_id);
            without_gil([&] { (hub.*op)(id); });
        };
    };
    cls.def("start_account", by_id(&AccountHub::start_account), "account_id"_a)
        .def("stop_account", by_id(&AccountHub::stop_account), "account_id"_a)
        .def("restart_account", by_id(&AccountHub::restart_account), "account_id"_a)
        .def("start_all", nogil(&AccountHub::start_all))
        .def("stop_all", nogil(&AccountHub::stop_all));

    // ---- cookies
    cls.def_static(
           "_unb_of", [](pb::handle cookie) { return AccountHub::unb_of(py::text_if_true(cookie)); }, "cookie"_a)
        .def(
            "update_cookie",
            [](AccountHub& hub, pb::handle account_id, pb::handle cookie, pb::handle name) {
                std::string id = py::text(account_id), text = py::text_if_true(cookie), label = py::text_if_true(name);
                return without_gil([&] { return hub.update_cookie(id, text, label); });
            },
            "account_id"_a, "cookie"_a, "name"_a = "")
        .def(
            "persist_cookie",
            [](AccountHub& hub, pb::handle account_id, pb::handle cookie) {
                std::string id = py::text(account_id), text = py::text_if_true(cookie);
                return without_gil([&] { return hub.persist_cookie(id, text); });
            },
            "account_id"_a, "cookie"_a)
        .def(
            "_merge_duplicate_by_unb",
            [](AccountHub& hub, pb::handle keep_id, pb::handle unb) {
                std::string keep = py::text(keep_id), user = py::text_if_true(unb);
                return without_gil([&] { return hub.merge_duplicate_by_unb(keep, user); });
            },
            "keep_id"_a, "unb"_a);

    // ---- status
    cls.def("aggregate_state",
            [](const AccountHub& hub) { return py::to_py(without_gil([&] { return hub.aggregate_state(); })); });
}

}  // namespace sh::hub
