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
#include "py/repr_py.h"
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
    // Held through a shared pointer because std::function copies its target: the hub hands out
    // copies of the hook with the GIL released, and copying this struct then touches only a C++
    // count, never a Python reference count.
    std::shared_ptr<py::PyRef> fn;
    void operator()(const std::string& account_id) const {
        // The hub calls this without the GIL, so the Python work, including making the id's text
        // object, sits inside the callable given to call_host. The label names the hook for that
        // call.
        py::call_host("account_hub.on_cookie_updated", [&] { fn->get()(py::py_text(account_id)); });
    }
};

// The shipper's neighbour lookups (the lister and the reviewer) as
// app.shipper makes them for its own shippers: taken from one shipper it
// builds, so both modules find the same neighbours the same way. GIL held.
ship::Neighbours shipper_neighbours(const pb::object& config) {
    // Importing the module also registers the C++ Shipper type with pybind11, which the cast below
    // depends on.
    pb::object cls = pb::module_::import("app.shipper").attr("Shipper");
    // The probe exists only to be asked for its neighbours. Its second argument is a callable that
    // takes any positional arguments and does nothing, so the probe has no working connection to a
    // live client.
    pb::object probe = cls(config, pb::cpp_function([](pb::args) {}), pb::none());
    return probe.cast<std::shared_ptr<ship::Shipper>>()->neighbours();
}

// Fills in what the hub needs to build contexts. It must run with the GIL held, as it wraps the
// Python store and builds a probe shipper, whereas the callbacks it stores are called later by hub
// threads that do not hold it. draw_id and base_dir stay empty, so the hub draws its own ids and
// uses the default base directory.
HubServices host_services(const pb::object& config) {
    HubServices services;
    services.store = std::make_shared<py::PyConfigStore>(config);
    services.make_state = []() -> std::shared_ptr<host::RuntimeState> { return py::make_host_runtime_state(); };
    services.client_services = [](std::shared_ptr<host::ConfigStore> store, std::shared_ptr<host::RuntimeState> state) {
        live::ClientServices client;
        // Has to come before the store is moved into the client: after the move the local pointer
        // is empty and the cast would give the factories no store.
        auto factories = py::host_client_factories(std::dynamic_pointer_cast<py::PyConfigStore>(store));
        client.store = std::move(store);
        client.state = std::move(state);
        client.make_ai = std::move(factories.make_ai);
        client.make_safety = std::move(factories.make_safety);
        return client;
    };
    // The capture is evaluated right here, once per hub and under the GIL. Later calls only return
    // copies of the stored neighbours, so building another account's context creates no further
    // probe shipper.
    services.neighbours = [neighbours = shipper_neighbours(config)] { return neighbours; };
    return services;
}

// Gives the host back the Python object its store wrapper holds, or None when the hub's store is
// not such a wrapper.
pb::object config_object(const AccountHub& hub) {
    auto host = std::dynamic_pointer_cast<py::PyConfigStore>(hub.config());
    return host ? host->object() : pb::none();
}

}  // namespace

// Adds the hub's constructor and operations to the class. The bindings that can block share one
// pattern: convert the arguments while holding the GIL, release it for the core call, and convert
// the result once it is held again. A new operation should follow it, since core code may wait for
// a lock or call a host service that takes the GIL itself.
void bind_hub(HubClass& cls, py::ModuleDocs& docs) {
    cls.def(pb::init([](pb::object config) {
                // the hub hands the same store to every account's live client and shipper
                py::require_config_store(
                    config, "AccountHub(config)",
                    {py::StoreCall::get, py::StoreCall::section, py::StoreCall::update, py::StoreCall::feature});
                // Built before the release below, because it imports a module and calls Python
                // constructors.
                HubServices services = host_services(config);
                // The constructor already uses the store, to move a legacy cookie, and store calls
                // take the GIL themselves. In later operations holding it would risk a deadlock:
                // one thread would own config_mutex_ and wait for the GIL while another owned the
                // GIL and waited for config_mutex_.
                return without_gil([&] { return std::make_shared<AccountHub>(std::move(services)); });
            }),
            "config"_a,
            docs.fn("(self, config: app._host.ConfigStore) -> None",
                    "A hub over the host's configuration store (moves a legacy single cookie into the accounts list). "
                    "Raises TypeError when config lacks get, section, update or feature. Each slot's runtime state is "
                    "the host's state.RuntimeState(), which offers update(**fields), snapshot(), attach_store(store, "
                    "account_id, name), add_order(...), add_reply_log(...) and the attributes connected, user_nick, "
                    "messages_received, replies_sent, ships_sent and held_ships. One program at a time runs the shop "
                    "of a base directory (the lock data/account_hub.lock there): in another, no slot starts and the "
                    "commands that write the accounts list raise RuntimeError saying so."));

    cls.def_property_readonly(
           "config", &config_object,
           docs.prop("app._host.ConfigStore", "The host's configuration store the hub was built with."))
        .def_property_readonly(
            "_store",
            [](const AccountHub& hub) -> pb::object {
                // Only the lookup, which needs map_mutex_, runs without the GIL; the Python object
                // is fetched after it is back. Casting an empty pointer gives an empty pointer, so
                // a hub with no store reads None as well.
                auto host = std::dynamic_pointer_cast<py::PyEventStore>(without_gil([&] { return hub.event_store(); }));
                return host ? host->object() : pb::none();
            })
        .def_property(
            "on_cookie_updated",
            [](const AccountHub& hub) -> pb::object {
                // A copy of the hook, kept in a local for the whole getter because the pointer
                // taken from it below points inside it.
                const CookieHook hook = without_gil([&] { return hub.on_cookie_updated(); });
                // target() returns null when the function holds some other callable type, for
                // example a hook set from C++. Such a hook has no Python object to show and reads
                // as None.
                const PyCookieHook* held = hook ? hook.target<PyCookieHook>() : nullptr;
                return held ? held->fn->get() : pb::none();
            },
            [](AccountHub& hub, pb::object fn) {
                // Checked before anything is changed, so a rejected value leaves the current hook
                // in place.
                py::require_callable_or_none(fn, "AccountHub.on_cookie_updated");
                CookieHook hook;
                // For None the function stays empty, and storing the empty function is what
                // detaches the hook.
                if (!fn.is_none()) hook = PyCookieHook{std::make_shared<py::PyRef>(std::move(fn))};
                without_gil([&] { hub.set_on_cookie_updated(std::move(hook)); });
            },
            docs.prop("app._host.CookieHook | None",
                      "The host's hook, called with the account id after a cookie write-back (from the writing "
                      "thread). Setting anything but a callable or None raises TypeError; None detaches it."));

    // ---- slots
    cls.def(
           "attach_store",
           [](AccountHub& hub, pb::object store) {
               std::shared_ptr<host::EventStore> handle;
               // Decided by truth value rather than by comparison with None: any false object
               // leaves the handle null and so counts as no store.
               if (py::truth(store)) handle = std::make_shared<py::PyEventStore>(std::move(store));
               without_gil([&] { hub.attach_store(std::move(handle)); });
           },
           "store"_a,
           docs.fn("(self, store: app._host.EventStore | None) -> None",
                   "Hands the host's event store to every slot's runtime state, now and for later slots, as "
                   "state.attach_store(store, account_id, account_name); None: later slots get none, and their account "
                   "id goes to the state through update(_account_id=...)."))
        .def("load_all", nogil(&AccountHub::load_all),
             docs.fn("(self) -> None", "Builds a slot for every enabled account with a cookie."))
        .def(
            "_create_context",
            [](AccountHub& hub, pb::handle account_id, pb::handle name, pb::handle cookie) {
                // All three texts are owned copies before the GIL goes. Only the cookie may be a
                // false value, which becomes the empty text.
                std::string id = py::text(account_id), label = py::text(name), text = py::text_if_true(cookie);
                return without_gil([&] { return hub.create_context(id, label, text); });
            },
            "account_id"_a, "name"_a, "cookie"_a)
        .def(
            "add_account",
            [](AccountHub& hub, pb::handle name) {
                std::string label = py::text_if_true(name);
                // The core returns a Json record; turning it into a Python dict creates objects,
                // so that step stays outside the released section.
                return py::to_py(without_gil([&] { return hub.add_account(label); }));
            },
            "name"_a = "",
            docs.fn("(self, name: str = '') -> app._records.NewAccount",
                    "Adds an empty account slot (written to the configuration first): {\"account_id\", \"name\"}. "
                    "Raises RuntimeError while another program runs the shop."))
        .def(
            "remove_account",
            [](AccountHub& hub, pb::handle account_id) {
                std::string id = py::text(account_id);
                without_gil([&] { hub.remove_account(id); });
            },
            "account_id"_a,
            docs.fn("(self, account_id: str) -> None",
                    "Stops and removes the slot and its configuration entry. Raises RuntimeError while another program "
                    "runs the shop."))
        .def(
            "get_account",
            [](const AccountHub& hub, pb::handle account_id) {
                std::string id = py::text(account_id);
                // A null pointer reaches Python as None. Otherwise Python shares ownership of the
                // context, so a caller may still hold it after the slot was removed; by then it is
                // retired and cannot be started again.
                return without_gil([&] { return hub.get_account(id); });
            },
            "account_id"_a,
            docs.fn("(self, account_id: str) -> AccountContext | None", "The slot of that id, or None."))
        .def(
            "get_or_default",
            [](const AccountHub& hub, pb::handle account_id) {
                // None and other false values become the empty id, the same as leaving the
                // argument out, and so select the first slot.
                std::string id = py::text_if_true(account_id);
                return without_gil([&] { return hub.get_or_default(id); });
            },
            "account_id"_a = "",
            docs.fn("(self, account_id: str = '') -> AccountContext | None",
                    "The slot of that id, else the first slot, else None."))
        .def(
            "list_accounts",
            [](const AccountHub& hub) { return py::to_py(without_gil([&] { return hub.list_accounts(); })); },
            docs.fn("(self) -> list[app._records.AccountStatus]", "The status of every slot, in order."));

    // ---- lifecycle
    const auto by_id = [](void (AccountHub::*op)(const std::string&)) {
        // Makes one binding out of any hub operation that takes just an id and returns nothing.
        // The member pointer is captured by value because the returned function outlives the call
        // that received it.
        return [op](AccountHub& hub, pb::handle account_id) {
            std::string id = py::text(account_id);
            without_gil([&] { (hub.*op)(id); });
        };
    };
    cls.def("start_account", by_id(&AccountHub::start_account), "account_id"_a,
            docs.fn("(self, account_id: str) -> None", "Starts that slot (when it has a cookie)."))
        .def("stop_account", by_id(&AccountHub::stop_account), "account_id"_a,
             docs.fn("(self, account_id: str) -> None", "Suspends that slot."))
        .def("restart_account", by_id(&AccountHub::restart_account), "account_id"_a,
             docs.fn("(self, account_id: str) -> None", "Restarts that slot (when it has a cookie)."))
        .def("start_all", nogil(&AccountHub::start_all),
             docs.fn("(self) -> None", "Starts every slot that has a cookie."))
        .def("stop_all", nogil(&AccountHub::stop_all), docs.fn("(self) -> None", "Suspends every slot."));

    // ---- cookies
    cls.def_static(
           "_unb_of", [](pb::handle cookie) { return AccountHub::unb_of(py::text_if_true(cookie)); }, "cookie"_a)
        .def(
            "update_cookie",
            [](AccountHub& hub, pb::handle account_id, pb::handle cookie, pb::handle name) {
                // The id must be given as text, while a false cookie or name is passed on as the
                // empty text, matching the default of name.
                std::string id = py::text(account_id), text = py::text_if_true(cookie), label = py::text_if_true(name);
                // Can take a while: it writes the entry, may merge slots and start the client, and
                // calls the host's hook. Other Python threads keep running meanwhile, and the hook
                // can take the GIL it needs.
                return without_gil([&] { return hub.update_cookie(id, text, label); });
            },
            "account_id"_a, "cookie"_a, "name"_a = "",
            docs.fn(
                "(self, account_id: str, cookie: str, name: str = '') -> str",
                "Writes back the cookies of a completed login, merges duplicate slots of the same user, (re)starts "
                "the slot and calls on_cookie_updated; the user id (cookie unb), \"\" when none. Raises "
                "LookupError naming the slot when nothing was stored (no entry carries the id, or the slot was "
                "removed or merged away meanwhile), RuntimeError while another program runs the shop. A running slot "
                "that gets another seller's login sends nothing made for the old seller (see "
                "DivuziDidova.apply_cookie)."))
        .def(
            "persist_cookie",
            [](AccountHub& hub, pb::handle account_id, pb::handle cookie) {
                // A false cookie is handed on as the empty text; whether anything gets written is
                // left to the hub, which answers through the returned flag.
                std::string id = py::text(account_id), text = py::text_if_true(cookie);
                return without_gil([&] { return hub.persist_cookie(id, text); });
            },
            "account_id"_a, "cookie"_a,
            docs.fn("(self, account_id: str, cookie: str) -> bool",
                    "Stores a renewed cookie in the entry and the running slot without reconnecting; True when "
                    "written. Raises RuntimeError while another program runs the shop."))
        .def(
            "_merge_duplicate_by_unb",
            [](AccountHub& hub, pb::handle keep_id, pb::handle unb) {
                // Bound under an underscored name, as it is a step of the cookie write-back rather
                // than part of the described interface. The result is the number of local items
                // moved to the kept slot.
                std::string keep = py::text(keep_id), user = py::text_if_true(unb);
                return without_gil([&] { return hub.merge_duplicate_by_unb(keep, user); });
            },
            "keep_id"_a, "unb"_a);

    // ---- status
    cls.def(
        "aggregate_state",
        [](const AccountHub& hub) { return py::to_py(without_gil([&] { return hub.aggregate_state(); })); },
        docs.fn("(self) -> app._records.AggregateState", "The status of all accounts folded into one record."));
    // Builds the same text as the hub's repr in bind_docs.cpp; the two have to be changed
    // together.
    py::bind_repr<AccountHub>(
        cls,
        [](const AccountHub& h) {
            std::size_t running = 0;
            // Works on a copy of the slot list, so the loop below does not need the hub's map to
            // stay unchanged.
            const auto contexts = h.contexts();
            for (const auto& c : contexts) running += c->running() ? 1 : 0;
            return "accounts=" + std::to_string(contexts.size()) + " running=" + std::to_string(running);
        },
        docs.fn("(self) -> str", "Names the hub by its slot count and how many run."));
}

}  // namespace sh::hub
