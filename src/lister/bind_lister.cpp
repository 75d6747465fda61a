// The Lister's construction, its attributes, its configuration and its
// account client provider.
#include <unordered_map>

#include "lister/bind_item_shelf.h"
#include "lister/bindings.h"
#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/client_provider_py.h"
#include "py/config_store_py.h"
#include "py/event_store_py.h"
#include "py/gil.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/runtime_state_py.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// What the engine calls on its configuration store.
constexpr std::initializer_list<py::StoreCall> kListerStoreCalls = {py::StoreCall::get, py::StoreCall::section,
                                                                    py::StoreCall::update};

// Handed to PyClientProvider as a plain function pointer, which is how the provider's Python
// answer is turned into a client.
std::shared_ptr<market::MarketApis> as_client(PyObject* ptr) {  // GIL held
    return market::client_or_null(pb::handle(ptr));
}

pb::object apis_object(const std::shared_ptr<market::MarketApis>& apis) { return apis ? pb::cast(apis) : pb::none(); }

// The Lister's re-entrant lock for the host: waited on with the GIL released.
// Each thread counts its own holds (the handle is made anew on every read of
// `_lock`), so a release without a hold raises as the host's RLock does
// instead of unlocking a mutex this thread does not own.
struct ListerLock {
    // Owning the Lister keeps its mutex alive for as long as the host holds this handle, even if
    // it has dropped the Lister itself.
    std::shared_ptr<Lister> owner;
    // Keyed by engine, so a hold on one Lister never counts for another. The map belongs to the
    // thread and needs no lock of its own.
    static std::unordered_map<const Lister*, int>& holds() {
        thread_local std::unordered_map<const Lister*, int> counts;
        return counts;
    }
    // Returns false only for a non-blocking try that fails; the hold is counted after the mutex is
    // owned, so a failed try leaves the count as it was.
    bool acquire(bool blocking) {
        auto& mutex = owner->lock();
        if (!blocking) {
            if (!mutex.try_lock()) return false;
        } else {
            // The thread that owns the mutex may need the GIL before it can unlock; waiting here
            // with the GIL held would then block both for good.
            py::without_gil([&] { mutex.lock(); });
        }
        holds()[owner.get()] += 1;
        return true;
    }
    // Undoes one acquire. After two acquires the count is 2: the first release leaves 1, the
    // second removes the entry, and a third finds none and raises RuntimeError without touching
    // the mutex.
    void release() {
        auto it = holds().find(owner.get());
        if (it == holds().end() || it->second == 0) {
            PyErr_SetString(PyExc_RuntimeError, "cannot release un-acquired lock");
            throw pb::error_already_set();
        }
        // The entry goes at zero, so a later Lister placed at the same address does not inherit an
        // old count. The mutex is unlocked once per release, matching its one lock per acquire.
        if (--it->second == 0) holds().erase(it);
        owner->lock().unlock();
    }
};

// With a timeout it returns what wait_for reports, which may be false; with None it returns only
// once the event is set, and then true. The timeout is read as a number before the GIL is
// released.
bool wait_event(Event& event, pb::object timeout) {
    if (timeout.is_none()) {
        return py::without_gil([&] {
            // An unlimited wait is made of hour-long ones: a wait that runs out simply starts the
            // next.
            while (!event.wait_for(3600.0)) {
            }
            return true;
        });
    }
    const double seconds = py::number(timeout);
    return py::without_gil([&] { return event.wait_for(seconds); });
}

// Runs fn under the engine's lock and returns its result by value. The GIL is released before the
// lock is waited for, so the two are never waited for in the opposite order here. fn must not
// touch Python objects.
template <typename Fn>
auto under_lock(const Lister& l, Fn&& fn) {  // the copy is taken without the GIL, converted after
    return py::without_gil([&] {
        std::lock_guard lk(l.lock());
        return fn();
    });
}

}  // namespace

void bind_lister(pb::module_& m, ListerClass& cls, py::ModuleDocs& docs) {
    // Neither helper class gets an init, so the host cannot construct one and obtains them only
    // through the Lister's properties. They are registered first, so that the signatures of those
    // properties can name them.
    pb::class_<Event>(m, "_Event")
        .def("set", py::nogil(&Event::set))
        .def("clear", py::nogil(&Event::clear))
        .def("is_set", &Event::is_set)
        .def("wait", &wait_event, "timeout"_a = pb::none());

    // __enter__ gives True, not the handle, so "with lister._lock as x" binds x to True. __exit__
    // returns None, which lets an exception from the block pass on.
    pb::class_<ListerLock>(m, "_ListerLock")
        .def("acquire", &ListerLock::acquire, "blocking"_a = true)
        .def("release", &ListerLock::release)
        .def("__enter__", [](ListerLock& l) { return l.acquire(true); })
        .def("__exit__", [](ListerLock& l, pb::args) { l.release(); });

    docs.describe_class(cls,
                        "The listing engine over the host's configuration store (the listing section), runtime state "
                        "and event store; the accounts' API clients come from the attached client provider.");
    cls.def(pb::init([](pb::object config_store, pb::object state, pb::object store) {
                // Checked before any service is built, so an unsuitable store raises TypeError
                // with nothing half made.
                py::require_config_store(config_store, "Lister(config_store)", kListerStoreCalls);
                ListerServices services;
                // Takes a copy of the reference and has to stand before the next line, which moves
                // config_store away. Both services then work on the same host object.
                services.items = std::make_shared<PyItemShelf>(config_store);
                // The config property casts back to PyConfigStore without a check, so this has to
                // stay the type stored here.
                services.config = std::make_shared<py::PyConfigStore>(std::move(config_store));
                if (!state.is_none()) services.state = std::make_shared<py::PyRuntimeState>(std::move(state));
                if (!store.is_none()) services.events = std::make_shared<py::PyEventStore>(std::move(store));
                return std::make_shared<Lister>(std::move(services));
            }),
            "config_store"_a, "state"_a = pb::none(), "store"_a = pb::none(),
            docs.fn("(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: "
                    "app._host.EventStore | None = None) -> None",
                    "An engine over the host's services; starts nothing. Raises TypeError when config_store lacks "
                    "get, section or update."));

    // ---- attributes, in the order the constructor makes them
    cls.def_property_readonly(
        "config", [](const Lister& l) { return std::static_pointer_cast<py::PyConfigStore>(l.config())->object(); },
        docs.prop("app._host.ConfigStore", "The host's configuration store."));
    cls.def_property_readonly(
        "state",
        [](const Lister& l) -> pb::object {
            // The cast gives null both when no state was passed and when the service is not the
            // Python-backed one; the host sees None in either case.
            auto s = std::dynamic_pointer_cast<py::PyRuntimeState>(l.state());
            return s ? s->object() : pb::none();
        },
        docs.prop("app._host.RuntimeState | None", "The host's runtime state, or None."));
    cls.def_property_readonly(
        "store",
        [](const Lister& l) -> pb::object {
            auto s = std::dynamic_pointer_cast<py::PyEventStore>(l.events());
            return s ? s->object() : pb::none();
        },
        docs.prop("app._host.EventStore | None", "The host's event store, or None."));
    // Each read makes a new handle. Because the holds are counted per thread and engine,
    // lister._lock.acquire() followed by lister._lock.release() still pairs up across two handles.
    cls.def_property_readonly("_lock", [](std::shared_ptr<Lister> l) { return ListerLock{std::move(l)}; });
    // The events belong to the Lister: the host gets a reference, not a copy, and that reference
    // keeps the Lister alive.
    cls.def_property_readonly("_stop_event", &Lister::stop_event, pb::return_value_policy::reference_internal);
    cls.def_property_readonly("_cancel_evt", &Lister::cancel_event, pb::return_value_policy::reference_internal);
    // A snapshot: changing the returned set does not change the engine's. The same holds for the
    // _queue list below.
    cls.def_property_readonly("_multi_stock_bad", [](const Lister& l) {
        auto copy = under_lock(l, [&] { return l.multi_stock_bad; });
        pb::set out;
        for (const auto& c : copy) out.add(py::py_text(c));
        return out;
    });
    cls.def_property_readonly("_client_provider", [](const Lister& l) -> pb::object {
        auto p = std::dynamic_pointer_cast<py::PyClientProvider>(l.client_provider());
        return p ? p->object() : pb::none();
    });
    cls.def_property_readonly("_queue", [](const Lister& l) {
        auto copy = under_lock(l, [&] { return l.tasks.queue; });
        pb::list out;
        for (const auto& id : copy) out.append(py::py_text(id));
        return out;
    });
    cls.def_property_readonly("_seq", [](const Lister& l) { return under_lock(l, [&] { return l.tasks.seq; }); });
    cls.def_property_readonly("_last_publish_at",
                              [](const Lister& l) { return under_lock(l, [&] { return l.last_publish_at; }); });
    // The two caches are guarded by cache_mutex(), not by the engine's lock, so under_lock would
    // not protect these copies.
    cls.def_property_readonly("_cat_cache", [](const Lister& l) {
        return py::to_py(py::without_gil([&] {
            std::lock_guard lk(l.cache_mutex());
            return l.cat_cache;
        }));
    });
    cls.def_property_readonly("_loc_cache", [](const Lister& l) {
        return py::to_py(py::without_gil([&] {
            std::lock_guard lk(l.cache_mutex());
            return l.loc_cache;
        }));
    });

    // ---- configuration
    cls.def(
        "cfg", [](const Lister& l) { return py::to_py(py::without_gil([&] { return l.cfg(); })); },
        docs.fn("(self) -> dict[str, Any]", "The listing section over DEFAULT_LISTING, read anew."));
    cls.def("enabled", py::nogil(&Lister::enabled), docs.fn("(self) -> bool", "The listing engine's master switch."));
    cls.def("dry_run", py::nogil(&Lister::dry_run),
            docs.fn("(self) -> bool", "Whether tasks record results without contacting the marketplace."));

    // ---- accounts
    cls.def(
        "attach_client_provider",
        [](Lister& l, pb::object provider) {
            // Runs before the truth test, so a falsy value that cannot be called, such as 0,
            // raises instead of passing for a detach.
            py::require_callable_or_none(provider, "Lister.attach_client_provider's provider");
            std::shared_ptr<ports::ClientProvider> p;
            // For None, p stays null, and attaching null is what detaches. A callable whose truth
            // value is false takes the same path.
            if (py::truth(provider)) p = std::make_shared<py::PyClientProvider>(std::move(provider), &as_client);
            py::without_gil([&] { l.attach_client_provider(std::move(p)); });
        },
        "provider"_a,
        docs.fn("(self, provider: app._host.ClientProvider | None) -> None",
                "provider(account_id) gives (the account's MarketApis or None, its display name); \"\" asks for the "
                "default account. None detaches; anything else that cannot be called raises TypeError. An answer "
                "of another shape counts as no client: the refusals built on it (\"账号凭证不可用\") say what came "
                "instead."));
    cls.def(
        "_apis_for",
        [](const Lister& l, pb::object account_id) {
            const std::string id = py::opt_text(account_id);
            // The pair is converted after the GIL is back. The host gets a tuple of two even
            // without a client, with None in the first place.
            auto pair = py::without_gil([&] { return l.apis_for(id); });
            return pb::make_tuple(apis_object(pair.apis), py::py_text(pair.name));
        },
        "account_id"_a);
}

}  // namespace sh::lister
