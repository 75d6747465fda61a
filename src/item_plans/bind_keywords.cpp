// app.item_plans: keyword matching, placeholders and the AI material.
#include "base/lenient.h"
#include "item_plans/ai_context.h"
#include "item_plans/bindings.h"
#include "item_plans/clip.h"
#include "item_plans/keywords.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

// Registers the three text functions. Only the keyword match gives up the GIL while it runs; the
// other two keep it from conversion to result.
void bind_keywords(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "match_plan_keywords",
        [](pb::object plan, pb::object text_arg, pb::object item) {
            // The plan and item are converted while the GIL is still held, so the matching below
            // works without touching a Python object.
            const Json p = from_py(plan), i = from_py(item);
            const std::string message = lenient::text_or_empty(from_py(text_arg));
            // may log, and shares the pattern cache
            return to_py(without_gil([&] { return match_plan_keywords(p, message, i); }));
        },
        "plan"_a, "text"_a, "item"_a = pb::none(),
        docs.fn("(plan: app._records.ReplyPlan, text: str, item: app._records.ItemContext | None = None) -> "
                "app._records.PlanMatch | None",
                "The plan's first keyword hit on the buyer's text (or the built-in description answer): {\"reply\", "
                "\"rule\", \"kind\", \"builtin\"}, or None."));
    // The text is passed on as converted, without the reduction to a string that the match applies
    // to its message, so expand_placeholders itself receives numbers, None and other values.
    m.def(
        "expand_placeholders",
        [](pb::object text_arg, pb::object item, pb::object plan) {
            return py::py_text(expand_placeholders(from_py(text_arg), from_py(item), from_py(plan)));
        },
        "text"_a, "item"_a = pb::none(), "plan"_a = pb::none(),
        docs.fn("(text: object, item: dict[str, Any] | None = None, plan: dict[str, Any] | None = None) -> str",
                "An answer text with the item's placeholders ({标题}, {价格}, {简介}, ...) filled in."));
    // An item left out arrives as null, which build_ai_context treats as an empty object: the item
    // heading and description fall away, while the plan's fallback wording and listed answers can
    // still appear. A null `matched` adds no hit block.
    m.def(
        "build_ai_context",
        [](pb::object plan, pb::object item, pb::object matched) {
            return to_py(build_ai_context(from_py(plan), from_py(item), from_py(matched)));
        },
        "plan"_a, "item"_a = pb::none(), "matched"_a = pb::none(),
        docs.fn("(plan: app._records.ReplyPlan, item: app._records.ItemContext | None = None, matched: "
                "app._records.PlanMatch | None = None) -> app._records.AiContext",
                "The item's material for the AI agent: two text fields, both empty when there is nothing to inject."));
}

}  // namespace sh::plans
