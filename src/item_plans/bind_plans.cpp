// app.item_plans: normalizing, merging and finding per-item plans.
#include "item_plans/plan.h"
#include "item_plans/bindings.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

void bind_plans(pb::module_& m) {
    m.def(
        "normalize_keyword", [](pb::object raw) { return to_py(normalize_keyword(from_py(raw))); }, "raw"_a);
    m.def(
        "normalize_ai",
        [](pb::object raw, pb::object base) { return to_py(normalize_ai(from_py(raw), from_py(base))); },
        "raw"_a, "base"_a = pb::none());
    m.def(
        "normalize_plan",
        [](pb::object raw, pb::object item_id) { return to_py(normalize_plan(from_py(raw), from_py(item_id))); },
        "raw"_a, "item_id"_a = "");
    m.def(
        "_merge_raw_plan",
        [](pb::object defaults, pb::object override_plan) {
            return to_py(merge_raw_plan(from_py(defaults), from_py(override_plan)));
        },
        "defaults"_a, "override"_a);
    m.def(
        "find_plan",
        [](pb::object reply_cfg, pb::object item_id) {
            return to_py(find_plan(from_py(reply_cfg), from_py(item_id)));
        },
        "reply_cfg"_a, "item_id"_a);
    m.def(
        "has_custom_plan",
        [](pb::object reply_cfg, pb::object item_id) {
            return has_custom_plan(from_py(reply_cfg), from_py(item_id));
        },
        "reply_cfg"_a, "item_id"_a);
}

}  // namespace sh::plans
