// app.shipper: the Shipper's construction, its attributes and the
// attachments the account manager makes after it.
#include "py/config_store_py.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/runtime_state_py.h"
#include "py/safety_filter_py.h"
#include "shipper/bindings.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using py::py_text;
using py::without_gil;

namespace {

// The host object behind a core service, or None when it is not one.
template <class T, class Host>
pb::object host_object(const std::shared_ptr<Host>& service) {
    // The cast gives null both for a null service and for one of another C++ type, so each reads
    // as None in Python instead of failing.
    auto wrapped = std::dynamic_pointer_cast<T>(service);
    return wrapped ? wrapped->object() : pb::none();
}

// {(conversation number, signature): stamp}
pb::dict handled_dict(const std::map<EventStamps::Key, double>& stamps) {
    // Each call builds a new dict, so changing it in Python does not reach the stamps; the caller
    // has to assign a dict back to _handled for that. It needs the GIL, which is why the getter
    // takes its snapshot first.
    pb::dict out;
    for (const auto& [key, ts] : stamps) out[pb::make_tuple(py_text(key.first), py_text(key.second))] = ts;
    return out;
}

// The reverse of handled_dict. It fills a separate map and throws on a bad key or value, so the
// setter that calls it has replaced nothing by then.
std::map<EventStamps::Key, double> handled_map(const pb::dict& stamps) {
    std::map<EventStamps::Key, double> out;
    for (auto [key, ts] : stamps) {
        // The tuple check comes first, so pb::len is never asked of a key that has no length. A
        // key ("c1", "s1") passes; "c1", or a tuple of three, raises ValueError.
        if (!PyTuple_Check(key.ptr()) || pb::len(key) != 2)
            throw pb::value_error("_handled keys are (conversation, signature) pairs");
        // Keys that differ in Python but convert to the same two texts share one entry, and the
        // one later in the dict's order wins.
        out[{py::text(key[pb::int_(0)]), py::text(key[pb::int_(1)])}] = py::number(ts);
    }
    return out;
}

}  // namespace

void bind_shipper(ShipperClass& cls, py::ModuleDocs& docs) {
    // Both requirement checks run before the first std::move, because a moved pb::object is null
    // and could no longer be checked or named in an error.
    cls.def(pb::init([](pb::object config_store, pb::object send_fn, pb::object runtime_state) {
                py::require_config_store(config_store, "Shipper(config_store)", {py::StoreCall::section});
                py::require_callable(send_fn, "Shipper's send_fn");
                ShipperServices services;
                services.store = std::make_shared<py::PyConfigStore>(std::move(config_store));
                services.send = send_text_of(std::move(send_fn));
                // For None the state pointer stays null, which the state property then gives back
                // as None. No wrapper is made around None.
                if (!runtime_state.is_none())
                    services.state = std::make_shared<py::PyRuntimeState>(std::move(runtime_state));
                // The lister and the reviewer are looked up at each use rather than here, so
                // constructing a Shipper does not depend on those modules being importable.
                services.neighbours = python_neighbours();
                return std::make_shared<Shipper>(std::move(services));
            }),
            "config_store"_a, "send_fn"_a, "runtime_state"_a,
            docs.fn("(self, config_store: app._host.ConfigStore, send_fn: app._host.SendText, runtime_state: "
                    "app._host.RuntimeState | None) -> None",
                    "A shipper over the host's configuration store, the text sender send_fn(cid, to_user_id, text) "
                    "and the account's runtime state (None, or an object with update(**fields), add_order(...), "
                    "user_nick and _account_id: the account this shipper serves, read at each use); no I/O. The "
                    "account manager's shippers have their slot's id from it instead. Raises TypeError when "
                    "config_store lacks section or send_fn cannot be called."));

    // ---- collaborators, fixed at construction
    cls.def_property_readonly(
           "store", [](const Shipper& s) { return host_object<py::PyConfigStore>(s.store()); },
           docs.prop("app._host.ConfigStore", "The host's configuration store."))
        .def_property_readonly(
            "send", [](const Shipper& s) { return send_text_object(s.send()); },
            docs.prop("app._host.SendText", "The text sender."))
        .def_property_readonly(
            "state", [](const Shipper& s) { return host_object<py::PyRuntimeState>(s.state()); },
            docs.prop("app._host.RuntimeState | None", "The account's runtime state."));

    // ---- memory: fresh values out, whole replacement in
    cls.def_property(
           "_handled", [](Shipper& s) { return handled_dict(without_gil([&] { return s.handled().snapshot(); })); },
           [](Shipper& s, const pb::dict& stamps) {
               // Conversion happens with the GIL held and completes before the swap. An error part
               // way through leaves the earlier stamps as they were, and the core only ever sees a
               // whole new map.
               auto value = handled_map(stamps);
               without_gil([&] { s.handled().replace(std::move(value)); });
           })
        .def_property(
            "_last_ship",
            [](const Shipper& s) {
                // The stamps are copied out first and turned into a dict afterwards, so no Python
                // object is created while the GIL is released.
                const auto stamps = without_gil([&] { return s.last_ship(); });
                pb::dict out;
                for (const auto& [k, v] : stamps) out[py_text(k)] = v;
                return out;
            },
            [](Shipper& s, const pb::dict& stamps) {
                // As with _handled, the new map is complete before it is stored, so a value that
                // is not a number leaves the old stamps in place.
                std::map<std::string, double> value;
                for (auto [k, v] : stamps) value[py::text(k)] = py::number(v);
                without_gil([&] { s.set_last_ship(std::move(value)); });
            })
        .def_property(
            "_last_ident_note", [](const Shipper& s) { return without_gil([&] { return s.last_ident_note(); }); },
            [](Shipper& s, pb::handle note) {
                // The note is turned into a C++ string while the GIL is held; the lambda then
                // moves only that string.
                std::string text = py::opt_text(note);
                without_gil([&] { s.set_last_ident_note(std::move(text)); });
            })
        .def_property(
            "_shipped_orders",
            [](Shipper& s) { return py::to_py(without_gil([&] { return s.confirm_book().shipped_orders(); })); },
            [](Shipper& s, const pb::dict& orders) {
                // The dict parameter makes pybind11 refuse other types with TypeError, so the book
                // receives an object, as it demands. The orders being confirmed at this moment are
                // not part of this value and are unaffected.
                Json value = py::from_py(orders);
                without_gil([&] { s.confirm_book().set_shipped_orders(std::move(value)); });
            })
        .def_property(
            "_last_resolved_order",
            [](Shipper& s) -> pb::object {
                // An empty optional means that no row is recorded and reads as None; a recorded
                // row is converted to a fresh Python value.
                const auto row = without_gil([&] { return s.confirm_book().last_resolved_order(); });
                return row ? py::to_py(*row) : pb::none();
            },
            [](Shipper& s, pb::handle row) {
                // None has to become an empty optional, not a JSON null held inside one: the
                // getter and other readers test the optional to learn whether there is a row.
                std::optional<Json> value;
                if (!row.is_none()) value = py::from_py(row);
                without_gil([&] { s.confirm_book().set_last_resolved_order(std::move(value)); });
            })
        .def_property(
            "_last_paid_amount",
            [](Shipper& s) { return without_gil([&] { return s.confirm_book().last_paid_amount(); }); },
            [](Shipper& s, pb::handle amount) {
                // The number is read before the GIL is released, so a value that cannot be
                // converted raises here and the earlier amount stays.
                const double value = py::number(amount);
                without_gil([&] { s.confirm_book().set_last_paid_amount(value); });
            });

    // ---- attachments, kept in the core object so they outlive the host's handle
    cls.def_property(
           "safety",
           [](const Shipper& s) { return host_object<py::PySafetyFilter>(without_gil([&] { return s.safety(); })); },
           [](Shipper& s, pb::object filter) {
               // Assigning None leaves this pointer null, and storing the null pointer is what
               // removes the filter. Anything else is wrapped without a check of its methods here.
               std::shared_ptr<host::SafetyFilter> f;
               if (!filter.is_none()) f = std::make_shared<py::PySafetyFilter>(std::move(filter));
               without_gil([&] { s.set_safety(std::move(f)); });
           },
           docs.prop("app._host.SafetyFilter | None",
                     "The host's safety filter (settable; None: no black list, no exemption)."))
        // Absent until assigned, as the host's account manager expects.
        .def_property(
            "send_image_fn",
            [](const Shipper& s) -> pb::object {
                // Two kinds of absence meet here. An empty optional means never assigned, and
                // raises AttributeError so that hasattr gives False; an optional holding an empty
                // function means None was assigned, and reads as None.
                const auto fn = without_gil([&] { return s.send_image_fn(); });
                if (!fn) throw pb::attribute_error("'Shipper' object has no attribute 'send_image_fn'");
                return send_image_object(*fn);
            },
            [](Shipper& s, pb::object fn) {
                // The check runs before the move and before the store, so a refused value leaves
                // the earlier sender working. None passes it and becomes an empty function, after
                // which the attribute exists.
                py::require_callable_or_none(fn, "Shipper.send_image_fn");
                SendImage sender = send_image_of(std::move(fn));
                without_gil([&] { s.set_send_image_fn(std::move(sender)); });
            },
            docs.prop("app._host.SendImage | None",
                      "The picture sender send_image_fn(cid, to_user_id, image) (settable; None: picture deliveries "
                      "fail; anything else that cannot be called raises TypeError)."))
        .def_property_readonly(
            "_user_item_provider",
            [](const Shipper& s) {
                // The provider is copied out of the core without the GIL, then mapped back to a
                // Python object with it; one that was never attached or was detached reads as
                // None.
                return user_item_provider_object(without_gil([&] { return s.user_item_provider(); }));
            })
        .def_property_readonly(
            "_buyer_provider",
            [](const Shipper& s) { return buyer_provider_object(without_gil([&] { return s.buyer_provider(); })); })
        .def(
            "attach_user_item_provider",
            [](Shipper& s, pb::object provider) {
                // The error names the method, as the check cannot know its caller. A refused
                // provider changes nothing, while None goes on as an empty function that replaces,
                // and so detaches, the earlier one.
                py::require_callable_or_none(provider, "Shipper.attach_user_item_provider's provider");
                UserItemProvider fn = user_item_provider_of(std::move(provider));
                without_gil([&] { s.attach_user_item_provider(std::move(fn)); });
            },
            "provider"_a,
            docs.fn("(self, provider: app._host.UserItemProvider | None) -> None",
                    "provider(key) gives the item context of the buyer behind a user id or conversation id (the live "
                    "client's get_user_item); only its \"item_id\" is read. None detaches; anything else that cannot "
                    "be called raises TypeError."))
        .def(
            "attach_buyer_provider",
            [](Shipper& s, pb::object provider) {
                py::require_callable_or_none(provider, "Shipper.attach_buyer_provider's provider");
                // When the provider is the live client's own bound method, the converted function
                // holds the client weakly, so attaching it does not keep the client alive.
                BuyerProvider fn = buyer_provider_of(std::move(provider));
                without_gil([&] { s.attach_buyer_provider(std::move(fn)); });
            },
            "provider"_a,
            docs.fn("(self, provider: app._host.BuyerProvider | None) -> None",
                    "provider(key) gives the buyer user id behind a conversation (the live client's buyer_id_of). "
                    "None detaches; anything else that cannot be called raises TypeError."));
}

}  // namespace sh::ship
