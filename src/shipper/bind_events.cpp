// app.shipper: the account lookups, the order events with their
// de-duplication, and the hand-off of completed trades.
#include "py/host_text_py.h"
#include "shipper/bindings.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::py_text;
using py::without_gil;

// The lambdas share one order of work: copy the Python arguments into C++ values while the GIL is
// held, release it for the shipper's own work, and build the Python result once it is held again.
// No handle may be touched inside without_gil.
void bind_events(ShipperClass& cls, py::ModuleDocs& docs) {
    // ---- account lookups
    cls.def("_label", nogil(&Shipper::label))
        .def("_account_id", nogil(&Shipper::account_id))
        .def("_apis_now", [](const Shipper& s) { return apis_object(without_gil([&] { return s.apis_now(); })); })
        .def_static("_get_lister_safe", &lister_object)
        .def(
            "_buyer_id",
            [](const Shipper& s, pb::handle user_id, pb::handle cid) {
                // Both arguments may be None here, hence opt_text for each.
                const std::string u = py::opt_text(user_id), c = py::opt_text(cid);
                return without_gil([&] { return s.buyer_id(u, c); });
            },
            "user_id"_a, "cid"_a = pb::none());

    // ---- order events
    cls.def(
           "on_order_event",
           [](Shipper& s, pb::handle reminder, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
               // Only cid may be None by the signature, so it alone goes through opt_text. The
               // strings own their bytes, so they stay valid while other threads run Python code.
               const std::string r = py::text(reminder), u = py::text(user_id), c = py::opt_text(cid),
                                 raw = py::text(raw_text);
               // This call can last through sends and waits; with the GIL held, the host's other
               // Python threads would stand still for that time. A sender written in Python takes
               // the GIL back for its own call.
               without_gil([&] { s.on_order_event(r, u, c, raw); });
           },
           "reminder"_a, "user_id"_a, "cid"_a, "raw_text"_a,
           docs.fn("(self, reminder: str, user_id: str, cid: str | None, raw_text: str) -> None",
                   "Handles one trade reminder (paid, trade success, ...); returns when its work (sends, waits, "
                   "gateway calls) is done."))
        .def(
            "_dedupe",
            [](Shipper& s, pb::handle user_id, pb::handle sig, pb::handle window) {
                const std::string u = py::text(user_id), g = py::text(sig);
                // Read as a double, so the default 3600 arrives as 3600.0 and a fractional window
                // is accepted.
                const double w = py::number(window);
                return without_gil([&] { return s.dedupe(u, g, w); });
            },
            "user_id"_a, "sig"_a, "window"_a = 3600)
        .def(
            "_find_item_id",
            [](const Shipper&, pb::handle raw_text) { return text_or_none(find_item_id(py::opt_text(raw_text))); },
            "raw_text"_a)
        .def_static(
            "_find_order_id", [](pb::str raw_text) { return text_or_none(find_order_id(py::text(raw_text))); },
            "raw_text"_a)
        .def(
            "_on_paid",
            [](Shipper& s, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
                // Calls the paid handler directly, without passing through on_order_event;
                // raw_text may be None here, unlike there.
                const std::string u = py::text(user_id), c = py::opt_text(cid), raw = py::opt_text(raw_text);
                without_gil([&] { s.on_paid(u, c, raw); });
            },
            "user_id"_a, "cid"_a, "raw_text"_a)
        .def(
            "_on_trade_success",
            [](Shipper& s, pb::handle user_id, pb::handle cid, pb::handle raw_text) {
                // All three arguments may be None here, whereas _on_paid requires a user_id.
                const std::string u = py::opt_text(user_id), c = py::opt_text(cid), raw = py::opt_text(raw_text);
                without_gil([&] { s.on_trade_success(u, c, raw); });
            },
            "user_id"_a, "cid"_a, "raw_text"_a);
}

}  // namespace sh::ship
