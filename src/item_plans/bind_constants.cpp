// app.item_plans: the module's constants and the host-side copies of its patterns.
#include <array>

#include "base/lenient.h"
#include "item_plans/ai_context.h"
#include "item_plans/bindings.h"
#include "item_plans/clip.h"
#include "item_plans/keywords.h"
#include "item_plans/plan.h"
#include "item_plans/richtext.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

namespace {

// Turns a fixed list of names into a Python tuple of str, which Python callers cannot change in
// place. The tuple is created at its full size with empty slots, so the loop has to fill each of
// them before the tuple is handed out.
template <size_t N>
pb::tuple strings(const std::array<std::string_view, N>& items) {
    pb::tuple out(N);
    for (size_t i = 0; i < N; ++i) out[i] = py::py_text(items[i]);
    return out;
}

}  // namespace

// Sets the constants once, while the module is being built. The two default dicts are therefore
// single objects shared by all Python readers of the attribute: a caller that wants to alter one
// should copy it first.
void bind_constants(pb::module_& m, py::ModuleDocs& docs) {
    docs.value(m, "AI_DEFAULTS", "dict[str, Any]",
               "The AI settings of a plan that says nothing: mode, prompt, use_desc, use_talk.") = to_py(ai_defaults());
    docs.value(m, "AI_MODES", "tuple[str, ...]", "The AI modes of a plan: \"inherit\", \"on\", \"off\".") =
        strings(kAiModes);
    docs.value(m, "KW_MODES", "tuple[str, ...]", "The keyword modes of a plan: \"fixed\", \"ai\".") = strings(kKwModes);
    docs.value(m, "PLAN_DEFAULTS", "dict[str, Any]", "The fields of a plan that says nothing.") =
        to_py(plan_defaults());
    docs.value(m, "DEFAULT_DESC_MAX", "int", "The description answer's default length, in characters.") =
        kDefaultDescMax;
    docs.value(m, "DESC_MAX_FLOOR", "int", "The smallest description length a plan may set.") = kDescMaxFloor;
    docs.value(m, "DESC_MAX_CEIL", "int", "The largest description length a plan may set.") = kDescMaxCeil;
    docs.value(m, "DEFAULT_DESC_PREFIX", "str", "The text put before the description answer when the plan sets none.") =
        py::py_text(kDefaultDescPrefix);
    // The names with a leading underscore are set directly on the module instead of through
    // docs.value, so they carry no type or description and have no row in the API table either.
    m.attr("_TEXT_KEYS") = strings(kTextKeys);
    m.attr("_CHILD_KEYS") = strings(kChildKeys);
    {
        // The patterns in the host's own regular-expression type, for callers
        // that use them directly; the functions here run their own engine.
        pb::module_ re = pb::module_::import("re");
        // Python's re parses the pattern text here, and a pattern it rejects raises out of this
        // function and stops the registration. The shared pattern strings must therefore stay
        // valid for re as well as for the engine used by the C++ functions.
        auto compile = [&](std::string_view pattern, bool ignore_case) {
            return ignore_case ? re.attr("compile")(py::py_text(pattern), re.attr("IGNORECASE"))
                               : re.attr("compile")(py::py_text(pattern));
        };
        // The one pattern compiled with IGNORECASE; the four below match exactly as written.
        docs.value(m, "DESC_QUESTION_RE", "re.Pattern[str]",
                   "Recognises a buyer's question about the item's details.") = compile(kDescQuestionPattern, true);
        m.attr("_HTML_TAG") = compile(kHtmlTagPattern, false);
        m.attr("_WS") = compile(kWsPattern, false);
        m.attr("_ZW") = compile(kZwPattern, false);
        m.attr("_NBSP") = compile(kNbspPattern, false);
    }
}

}  // namespace sh::plans
