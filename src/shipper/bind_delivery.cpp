// app.shipper: the delivery plan, its content, the image sender, the hold
// of a repeated buyer and the admin interface's rule test.
#include "py/loose_arg_py.h"
#include "shipper/bindings.h"
#include "shipper/materialize.h"
#include "shipper/order_events.h"
#include "shipper/rule_test.h"
#include "shipper/ship_plan.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;
using py::without_gil;

namespace {

// The plan for the item: an item id of None is looked up in the raw text,
// any other is taken as given (ship_plan.h).
pb::object plan_for(const Shipper& s, pb::handle raw_text, pb::handle item_id) {
    const std::string raw = py::opt_text(raw_text);
    const std::optional<Json> given = item_id.is_none() ? std::nullopt : std::optional<Json>(py::loose_arg(item_id));
    return py::to_py(without_gil([&] {
        const Json ship = s.store()->section("ship");
        if (given) return build_plan(ship, *given);
        const auto found = find_item_id(raw);
        return build_plan(ship, found ? Json(*found) : Json());
    }));
}

}  // namespace

void bind_delivery(ShipperClass& cls, py::ModuleDocs& docs) {
    cls.def_static(
           "deliver_type_of", [](pb::handle rule) { return deliver_type_of(py::loose_arg(rule)); }, "rule"_a,
           docs.fn("(rule: app._records.ShipRule) -> str", "A shipping rule's effective delivery type."))
        .def("_build_plan", &plan_for, "raw_text"_a, "item_id"_a = pb::none())
        .def("_resolve_content", &plan_for, "raw_text"_a, "item_id"_a = pb::none())
        .def(
            "_materialize",
            [](const Shipper&, pb::handle plan, pb::handle user_id, pb::handle order_id, pb::handle dry) {
                const Json p = py::loose_arg(plan);
                const std::string u = py::opt_text(user_id), o = py::opt_text(order_id);
                const bool d = py::truth(dry);
                return py::to_py(without_gil([&] { return materialize(p, u, o, d); }));
            },
            "plan"_a, "user_id"_a, "order_id"_a = "", "dry"_a = false)
        // Touches no shipper state: the host's thread may run it beside a paid order.
        .def(
            "test_rule",
            [](const Shipper& s, pb::handle item_id) {
                const std::string id = py::text(item_id);
                return py::to_py(without_gil([&] { return test_rule(*s.store(), id); }));
            },
            "item_id"_a,
            docs.fn("(self, item_id: str | int) -> app._records.RuleTest",
                    "A dry run of what shipping would deliver for the item: {\"matched\", \"rule\", \"content\", "
                    "\"price\", \"deliver_type\", \"need_stock\", \"stock\", \"error\", ...}; sends nothing, draws "
                    "no key."))
        .def(
            "_ship_image",
            [](Shipper& s, pb::handle cid, pb::handle user_id, pb::handle image, pb::handle item_id) {
                const std::string c = py::opt_text(cid), u = py::opt_text(user_id), img = py::opt_text(image),
                                  item = py::opt_text(item_id);
                without_gil([&] { s.ship_image(c, u, img, item); });
            },
            "cid"_a, "user_id"_a, "image"_a, "item_id"_a)
        .def(
            "_should_hold",
            [](Shipper& s, pb::handle user_id) {
                const std::string u = py::opt_text(user_id);
                return without_gil([&] { return s.should_hold(u); });
            },
            "user_id"_a);
}

}  // namespace sh::ship
