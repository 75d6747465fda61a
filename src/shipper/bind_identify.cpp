// app.shipper: item identification of a paid order.
#include "py/host_text_py.h"
#include "shipper/bindings.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using py::py_text;
using py::without_gil;

// Lookups that can end without an item id give None to Python through text_or_none, so callers can
// tell "not found" from a found id.
void bind_identify(ShipperClass& cls) {
    cls.def(
           "_item_from_context",
           [](Shipper& s, pb::handle user_id, pb::handle cid) {
               const std::string u = py::opt_text(user_id), c = py::opt_text(cid);
               // text_or_none creates a Python object, so it wraps the without_gil call from
               // outside; moved into the lambda, it would run without the GIL.
               return text_or_none(without_gil([&] { return s.item_from_context(u, c); }));
           },
           "user_id"_a, "cid"_a = pb::none())
        .def(
            "_recover_item_id",
            [](Shipper& s, pb::handle user_id, pb::handle raw_text, pb::handle cid) {
                // The three values have the same type, so a swapped order in the call below would
                // still compile: it is user, raw text, conversation, as in the Python signature.
                const std::string u = py::opt_text(user_id), raw = py::opt_text(raw_text), c = py::opt_text(cid);
                return text_or_none(without_gil([&] { return s.recover_item_id(u, raw, c); }));
            },
            "user_id"_a, "raw_text"_a, "cid"_a = pb::none())
        .def("_guess_item_id", [](Shipper& s) { return text_or_none(without_gil([&] { return s.guess_item_id(); })); })
        .def(
            "_identify_diag",
            [](Shipper& s, pb::handle user_id, pb::handle cid) {
                const std::string u = py::opt_text(user_id), c = py::opt_text(cid);
                return without_gil([&] { return s.identify_diag(u, c); });
            },
            "user_id"_a, "cid"_a = pb::none())
        .def(
            "_check_item_online",
            [](Shipper& s, pb::handle item_id) {
                const std::string id = py::opt_text(item_id);
                // The pair is copied out of the call, so the tuple is built from it after the GIL
                // is held again.
                const auto [online, status] = without_gil([&] { return s.check_item_online(id); });
                return pb::make_tuple(online, py_text(status));
            },
            "item_id"_a);
}

}  // namespace sh::ship
