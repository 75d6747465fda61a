// app.shipper: the fixed vocabulary bound at load, the modules it binds at
// load, and the placeholder rendering of delivery templates.
#include <pybind11/eval.h>

#include "py/loose_arg_py.h"
#include "py/notifier_py.h"
#include "shipper/bindings.h"
#include "shipper/deliver_types.h"
#include "shipper/platform_ship.h"
#include "shipper/render_vars.h"
#include "shipper/ship_constants.h"

namespace sh::ship {

namespace pb = pybind11;
using namespace pb::literals;

namespace {

// The labels as a dict whose lookup of a type without a label gives the type.
pb::object deliver_type_labels() {
    // One dict is both the globals and the locals of the executed source, so the class statement
    // leaves its name there for the lookup in the last line, and the module itself gets no extra
    // name.
    pb::dict ns;
    // A class statement takes its __module__ from the __name__ of its globals, so this has to be
    // set before the exec for the type to report itself under app.shipper.
    ns["__name__"] = "app.shipper";
    // Python calls __missing__ for subscripting alone: with no label for "x", labels["x"] gives
    // "x" and stores nothing, while labels.get("x") still gives None and "x" in labels is False.
    pb::exec(R"(
class _DeliverTypeLabels(dict):
    """Delivery type -> label; a type without a label is its own label."""
    __slots__ = ()

    def __missing__(self, key):
        return key
)",
             ns, ns);
    // The dict constructor takes the pairs in table order, and a type listed twice would keep its
    // last label.
    pb::list pairs;
    for (const auto& [type, label] : DELIVER_TYPE_LABEL) pairs.append(pb::make_tuple(type, label));
    return ns["_DeliverTypeLabels"](pairs);
}

}  // namespace

void bind_constants(pb::module_& m, py::ModuleDocs& docs) {
    // The tuple is created at full length with empty slots, so the loop must fill each index
    // before Python sees it.
    pb::tuple types(DELIVER_TYPES.size());
    for (std::size_t i = 0; i < DELIVER_TYPES.size(); ++i) types[i] = py::py_text(DELIVER_TYPES[i]);
    docs.value(m, "DELIVER_TYPES", "tuple[str, ...]", "The delivery types a shipping rule may carry.") = types;
    docs.value(m, "DELIVER_TYPE_LABEL", "Mapping[str, str]", "Delivery type -> the label the admin interface shows.") =
        deliver_type_labels();
    docs.value(m, "DEFAULT_CARD_TEMPLATE", "str", "The card-key message template of a rule that has none.") =
        DEFAULT_CARD_TEMPLATE;
    m.attr("_SEG_DELAY") = kSegDelay;
    {
        // Python's re compiles these, so each pattern must be valid in its syntax; a bad one
        // raises here and the import of the module fails.
        pb::object compile = pb::module_::import("re").attr("compile");
        pb::list patterns;
        for (auto p : kItemIdPatterns) patterns.append(compile(std::string(p)));
        m.attr("_ITEM_ID_PATTERNS") = pb::tuple(patterns);
    }
    docs.value(m, "PENDING_SHIP_STATUS", "str", "The order status of a sold order that awaits shipping.") =
        PENDING_SHIP_STATUS;
    docs.value(m, "SHIP_MATCH_WINDOW_MINUTES", "int",
               "Default of the largest distance between a candidate order's payment and now, in minutes.") =
        SHIP_MATCH_WINDOW_MINUTES;
    docs.value(m, "RESOLVE_ALREADY_SHIPPED", "str",
               "Prefix of the resolution note when every candidate order is shipped already.") =
        RESOLVE_ALREADY_SHIPPED;
    docs.value(m, "PLATFORM_SHIP_RETRY_INTERVAL", "int",
               "Seconds before each deferred try of the shipping confirmation.") = PLATFORM_SHIP_RETRY_INTERVAL;
    docs.value(m, "PLATFORM_SHIP_RETRY_MAX", "int", "The number of deferred tries of the shipping confirmation.") =
        PLATFORM_SHIP_RETRY_MAX;
    docs.value(m, "PLATFORM_SHIP_DEFERRED", "str",
               "The confirmation's result when it left the order to the deferred tries.") = PLATFORM_SHIP_DEFERRED;
    // The import runs during this module's own load, so an error in it propagates and stops the
    // load.
    docs.imported_module("cardpool", pb::module_::import("app.cardpool"),
                         "The card-key stock module the shipper draws from.");
    py::bind_notifier_module(m, docs);

    m.def(
        "_render_vars",
        [](pb::handle text, pb::handle key, pb::handle item_id, pb::handle buyer, pb::handle item_name,
           pb::handle units) {
            // These conversions read Python objects and need the GIL; the rendering below then
            // works on the Json values alone.
            const Json t = py::loose_arg(text), k = py::loose_arg(key), i = py::loose_arg(item_id),
                       b = py::loose_arg(buyer), n = py::loose_arg(item_name), u = py::loose_arg(units);
            return py::without_gil([&] { return render_vars_loose(t, k, i, b, n, u); });
        },
        "text"_a, pb::kw_only(), "key"_a = "", "item_id"_a = "", "buyer"_a = "", "item_name"_a = "", "units"_a = 1);
}

}  // namespace sh::ship
