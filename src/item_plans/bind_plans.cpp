// app.item_plans: normalizing, merging and finding per-item plans.
#include "item_plans/bindings.h"
#include "item_plans/plan.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

// Registers the plan functions. Each one converts its arguments to Json, works on that, and
// converts the result back, so the dicts a caller passes in are not modified. The GIL stays held
// throughout.
void bind_plans(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "normalize_keyword", [](pb::object raw) { return to_py(normalize_keyword(from_py(raw))); }, "raw"_a,
        docs.fn("(raw: object) -> app._records.PlanKeyword | None",
                "A stored per-item keyword rule completed, or None when it lacks what it cannot do without."));
    // A base left out reaches normalize_ai as null, and the choice of defaults is made there, not
    // in this binding.
    m.def(
        "normalize_ai",
        [](pb::object raw, pb::object base) { return to_py(normalize_ai(from_py(raw), from_py(base))); }, "raw"_a,
        "base"_a = pb::none(),
        docs.fn("(raw: object, base: dict[str, Any] | None = None) -> app._records.AiSettings",
                "A plan's AI settings completed over base (AI_DEFAULTS when missing)."));
    // The id is taken as any object, so an int arrives as a number and not as text.
    m.def(
        "normalize_plan",
        [](pb::object raw, pb::object item_id) { return to_py(normalize_plan(from_py(raw), from_py(item_id))); },
        "raw"_a, "item_id"_a = "",
        docs.fn("(raw: object, item_id: str = '') -> app._records.ReplyPlan",
                "A stored plan completed into a reply plan."));
    // Python callers may pass these by keyword, so the names `defaults` and `override` are part of
    // the interface.
    m.def(
        "_merge_raw_plan",
        [](pb::object defaults, pb::object override_plan) {
            return to_py(merge_raw_plan(from_py(defaults), from_py(override_plan)));
        },
        "defaults"_a, "override"_a);
    // The whole reply section is converted on each call, so the cost grows with all stored plans,
    // not just the one wanted.
    m.def(
        "find_plan",
        [](pb::object reply_cfg, pb::object item_id) { return to_py(find_plan(from_py(reply_cfg), from_py(item_id))); },
        "reply_cfg"_a, "item_id"_a,
        docs.fn("(reply_cfg: dict[str, Any] | None, item_id: str | int) -> app._records.ReplyPlan",
                "The completed plan of one item from the configuration's reply section (item defaults when it has "
                "none); never None."));
    // Tells apart what find_plan's result does not: a plan of the item's own or one made from
    // defaults.
    m.def(
        "has_custom_plan",
        [](pb::object reply_cfg, pb::object item_id) { return has_custom_plan(from_py(reply_cfg), from_py(item_id)); },
        "reply_cfg"_a, "item_id"_a,
        docs.fn("(reply_cfg: dict[str, Any] | None, item_id: str | int) -> bool",
                "True when the reply section holds a plan of the item's own."));
}

}  // namespace sh::plans
