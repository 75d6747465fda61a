// app.shipper: which sold order a payment belongs to, and its shipping
// confirmation on the platform with the deferred retry.
#include "py/loose_arg_py.h"
#include "shipper/bindings.h"
#include "shipper/order_resolution.h"
#include "shipper/platform_confirm.h"
#include "shipper/platform_ship.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using py::py_text;
using py::without_gil;

namespace {

// True, False, or PLATFORM_SHIP_DEFERRED, as the paid-order path compares it.
pb::object platform_ship_object(PlatformShip result) {
    // The switch names each enumerator and has no default, so a newly added result can be reported
    // by the compiler's switch warning. Deferred leaves by break so that the function still ends
    // in a return.
    switch (result) {
        case PlatformShip::confirmed: return pb::bool_(true);
        case PlatformShip::failed: return pb::bool_(false);
        case PlatformShip::deferred: break;
    }
    return py_text(PLATFORM_SHIP_DEFERRED);
}

// The order event's keys: the conversation number as text; the item id and
// the conversation id "" when unknown (None, or any false value).
struct OrderKeys {
    std::string user_id, item_id, cid;
};

// Call this with the GIL held and before without_gil: it copies the three Python values into C++
// strings, which the lambdas can then use by reference while other Python threads run.
OrderKeys order_keys(pb::handle user_id, pb::handle item_id, pb::handle cid) {
    return {py::opt_text(user_id), py::text_if_true(item_id), py::text_if_true(cid)};
}

}  // namespace

void bind_platform(ShipperClass& cls) {
    // ---- resolution
    cls.def_static(
           "_parse_order_time",
           [](pb::handle s) -> pb::object {
               // The argument is converted under the GIL and parsed without releasing it, as in
               // _order_amount below.
               const auto ts = parse_order_time(py::loose_arg(s));
               // The test is on the optional, not on the number, so a parsed time of 0.0 comes
               // back as 0.0 and only a failed parse gives None. The explicit pb::object gives
               // both branches of the conditional one type.
               return ts ? pb::object(pb::float_(*ts)) : pb::none();
           },
           "s"_a)
        .def_static(
            "_order_amount", [](pb::handle price_vo) { return order_amount(py::loose_arg(price_vo)); }, "price_vo"_a)
        .def("_ship_window_seconds",
             [](const Shipper& s) {
                 return without_gil([&] { return s.platform()->resolver().ship_window_seconds(); });
             })
        .def("_pending_orders",
             [](const Shipper& s) {
                 // The rows are fetched as C++ values with the GIL released; the list is built
                 // only after it is held again, since creating or appending Python objects without
                 // it is undefined.
                 const auto rows = without_gil([&] { return s.platform()->resolver().pending_orders(); });
                 pb::list out;
                 for (const auto& row : rows) out.append(py::to_py(row.to_json()));
                 return out;
             })
        .def(
            "_resolve_order_id",
            [](const Shipper& s, pb::handle user_id, pb::handle item_id, pb::handle cid) {
                const OrderKeys k = order_keys(user_id, item_id, cid);
                const Resolution r =
                    without_gil([&] { return s.platform()->resolver().resolve_order_id(k.user_id, k.item_id, k.cid); });
                // The answer is a pair, order id then note, both made into Python texts after the
                // GIL is back.
                return pb::make_tuple(py_text(r.order_id), py_text(r.note));
            },
            "user_id"_a, "item_id"_a, "cid"_a = pb::none());

    // ---- confirmation
    cls.def(
           "_confirm_platform_shipping",
           [](const Shipper& s, pb::handle user_id, pb::handle item_id, pb::handle cid) {
               const OrderKeys k = order_keys(user_id, item_id, cid);
               const ConfirmOutcome out =
                   without_gil([&] { return s.platform()->confirm_platform_shipping(k.user_id, k.item_id, k.cid); });
               // Only the result reaches Python; anything else in the outcome is dropped here.
               return platform_ship_object(out.result);
           },
           "user_id"_a, "item_id"_a, "cid"_a)
        .def(
            "_ship_order",
            [](const Shipper& s, pb::handle order_id, pb::handle note, pb::handle user_id) {
                // The three arguments become owned strings before the GIL is released, because the
                // lambda on the next line must not touch the Python handles.
                const std::string o = py::text(order_id), n = py::opt_text(note), u = py::opt_text(user_id);
                return without_gil([&] { return s.platform()->ship_order(o, n, u); });
            },
            "order_id"_a, "note"_a, "user_id"_a)
        .def(
            "_schedule_platform_ship_retry",
            [](const Shipper& s, pb::handle user_id, pb::handle item_id, pb::handle cid) {
                const OrderKeys k = order_keys(user_id, item_id, cid);
                without_gil([&] { s.platform()->schedule_platform_ship_retry(k.user_id, k.item_id, k.cid); });
            },
            "user_id"_a, "item_id"_a, "cid"_a);
}

}  // namespace sh::ship
