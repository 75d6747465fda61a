// app.item_plans: the module's constants and the host-side copies of its patterns.
#include <array>

#include "item_plans/ai_context.h"
#include "base/lenient.h"
#include "item_plans/clip.h"
#include "item_plans/keywords.h"
#include "item_plans/plan.h"
#include "item_plans/richtext.h"
#include "item_plans/bindings.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

namespace {

template <size_t N>
pb::tuple strings(const std::array<std::string_view, N>& items) {
    pb::tuple out(N);
    for (size_t i = 0; i < N; ++i) out[i] = py::py_text(items[i]);
    return out;
}

}  // namespace

void bind_constants(pb::module_& m) {
    m.attr("DEFAULT_DESC_PREFIX") = py::py_text(kDefaultDescPrefix);
    m.attr("DEFAULT_DESC_MAX") = kDefaultDescMax;
    m.attr("DESC_MAX_FLOOR") = kDescMaxFloor;
    m.attr("DESC_MAX_CEIL") = kDescMaxCeil;
    m.attr("KW_MODES") = strings(kKwModes);
    m.attr("AI_MODES") = strings(kAiModes);
    m.attr("AI_DEFAULTS") = to_py(ai_defaults());
    m.attr("PLAN_DEFAULTS") = to_py(plan_defaults());
    m.attr("_TEXT_KEYS") = strings(kTextKeys);
    m.attr("_CHILD_KEYS") = strings(kChildKeys);
    {
        // The patterns in the host's own regular-expression type, for callers
        // that use them directly; the functions here run their own engine.
        pb::module_ re = pb::module_::import("re");
        auto compile = [&](std::string_view pattern, bool ignore_case) {
            return ignore_case ? re.attr("compile")(py::py_text(pattern), re.attr("IGNORECASE"))
                               : re.attr("compile")(py::py_text(pattern));
        };
        m.attr("DESC_QUESTION_RE") = compile(kDescQuestionPattern, true);
        m.attr("_HTML_TAG") = compile(kHtmlTagPattern, false);
        m.attr("_WS") = compile(kWsPattern, false);
        m.attr("_ZW") = compile(kZwPattern, false);
        m.attr("_NBSP") = compile(kNbspPattern, false);
    }
}

}  // namespace sh::plans
