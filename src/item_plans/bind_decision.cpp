// app.item_plans: the reply decision chain.
#include <optional>

#include "base/lenient.h"
#include "item_plans/bindings.h"
#include "item_plans/clip.h"
#include "item_plans/decision.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

namespace {

// The global rules' hit as the host hands it over: a record (dict), an object
// with the fields as attributes, or None.
std::optional<GlobalMatch> global_match_arg(pb::handle obj) {
    // Any false value counts as no match, so an empty dict gives the same result as None.
    if (obj.is_none() || !py::truth(obj)) return std::nullopt;
    if (PyDict_Check(obj.ptr())) return global_match_from_record(from_py(obj));
    Json record = Json::object();
    // Only these three attributes are read from an object, and one it lacks becomes null, so the
    // record has all three keys either way. A dict is converted whole instead.
    for (const char* field : {"payload", "name", "kind"})
        record[field] = pb::hasattr(obj, field) ? from_py(obj.attr(field)) : Json();
    return global_match_from_record(record);
}

}  // namespace

// Registers the decision functions. Their parameters are plain Python objects, so pybind11 rejects
// no argument for its type; the conversions inside each lambda decide what a value means.
void bind_decision(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "decide",
        [](pb::object plan, pb::object item, pb::object text_arg, pb::object reply_cfg, pb::object global_match,
           pb::object ai_available) {
            // Every argument becomes a C++ value before the GIL is dropped, since Python objects
            // may not be touched without it. The inner lambda uses only these values, and to_py
            // runs once the GIL is held again.
            const Json p = from_py(plan), i = from_py(item), cfg = from_py(reply_cfg);
            const std::string message = lenient::text_or_empty(from_py(text_arg));
            const auto global = global_match_arg(global_match);
            // Python truth, not a strict bool: 1 or a non-empty string also enables the AI.
            const bool ai = sh::py::truth(ai_available);
            // may log, and shares the pattern cache
            return to_py(without_gil([&] { return decide(p, i, message, cfg, global, ai); }));
        },
        "plan"_a, "item"_a, "text"_a, "reply_cfg"_a = pb::none(), "global_match"_a = pb::none(),
        "ai_available"_a = false,
        docs.fn("(plan: app._records.ReplyPlan, item: app._records.ItemContext | None, text: str, reply_cfg: dict[str, "
                "Any] | None = None, global_match: app._records.RuleMatch | None = None, ai_available: bool = False) "
                "-> app._records.ReplyDecision",
                "The one answer to a buyer's message: {\"action\": \"fixed\" | \"ai\" | \"keyword\" | \"talk\" | "
                "\"default\" | \"none\", \"reply\", \"rule\", \"kind\", \"reason\", \"matched\", \"ai_ctx\", ...}. "
                "Sends nothing."));
    m.def(
        "plan_summary", [](pb::object plan) { return py::py_text(plan_summary(from_py(plan))); }, "plan"_a,
        docs.fn("(plan: app._records.ReplyPlan) -> str", "A one-line summary of a plan for the admin interface."));
    // Arguments named like a parameter bind to that parameter, so `extra` holds only the remaining
    // keywords. It has no docs entry.
    m.def(
        "_res",
        [](pb::object action, pb::object reply, pb::object rule, pb::object kind, pb::object reason, pb::kwargs extra) {
            // A vector of pairs, not a map, so the extra fields reach make_decision in the order
            // the caller wrote them.
            std::vector<std::pair<std::string, Json>> fields;
            for (auto [key, value] : extra) fields.emplace_back(sh::py::text(key), from_py(value));
            return to_py(
                make_decision(from_py(action), from_py(reply), from_py(rule), from_py(kind), from_py(reason), fields));
        },
        "action"_a, "reply"_a = "", "rule"_a = "", "kind"_a = "text", "reason"_a = "");
}

}  // namespace sh::plans
