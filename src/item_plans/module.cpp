// app.item_plans: description flattening, per-item reply plans, keyword
// matching and placeholders, the AI material and the reply decision chain.
#include <pybind11/pybind11.h>

#include <limits>

#include "item_plans/ai_context.h"
#include "item_plans/coerce.h"
#include "item_plans/decision.h"
#include "item_plans/keywords.h"
#include "item_plans/plan.h"
#include "item_plans/richtext.h"
#include "py/json_py.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::Json;
using sh::py::from_py;
using sh::py::to_py;

namespace {

pb::object text(const std::string& s) { return to_py(Json(s)); }

// str(x) of any object, as UTF-8.
std::string str_of(pb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return sh::py::str_utf8(obj);
    return sh::py::str_utf8(pb::str(obj));
}

bool truthy(pb::handle obj) {
    const int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw pb::error_already_set();
    return r == 1;
}

// A slice bound as s[:limit] reads it: None is no bound, big integers clip.
std::int64_t slice_bound(pb::handle limit) {
    if (limit.is_none()) return std::numeric_limits<std::int64_t>::max();
    const Py_ssize_t v = PyNumber_AsSsize_t(limit.ptr(), nullptr);
    if (v == -1 && PyErr_Occurred()) throw pb::error_already_set();
    return v;
}

// The global rules' hit as the host hands it over: a record (dict), an object
// with the fields as attributes, or None.
std::optional<sh::plans::GlobalMatch> global_match_arg(pb::handle obj) {
    if (obj.is_none() || !truthy(obj)) return std::nullopt;
    if (PyDict_Check(obj.ptr())) return sh::plans::global_match_from_record(from_py(obj));
    Json record = Json::object();
    for (const char* field : {"payload", "name", "kind"})
        record[field] = pb::hasattr(obj, field) ? from_py(obj.attr(field)) : Json();
    return sh::plans::global_match_from_record(record);
}

template <size_t N>
pb::tuple strings(const std::array<std::string_view, N>& items) {
    pb::tuple out(N);
    for (size_t i = 0; i < N; ++i) out[i] = text(std::string(items[i]));
    return out;
}

}  // namespace

PYBIND11_MODULE(item_plans, m) {
    namespace plans = sh::plans;
    m.doc() = "Per-item reply plans: description flattening, plans, keyword matching, AI material, reply decision.";

    pb::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const plans::PlanTypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });

    // ---- constants ----
    m.attr("DEFAULT_DESC_PREFIX") = text(std::string(plans::kDefaultDescPrefix));
    m.attr("DEFAULT_DESC_MAX") = plans::kDefaultDescMax;
    m.attr("DESC_MAX_FLOOR") = plans::kDescMaxFloor;
    m.attr("DESC_MAX_CEIL") = plans::kDescMaxCeil;
    m.attr("KW_MODES") = strings(plans::kKwModes);
    m.attr("AI_MODES") = strings(plans::kAiModes);
    m.attr("AI_DEFAULTS") = to_py(plans::ai_defaults());
    m.attr("PLAN_DEFAULTS") = to_py(plans::plan_defaults());
    m.attr("_TEXT_KEYS") = strings(plans::kTextKeys);
    m.attr("_CHILD_KEYS") = strings(plans::kChildKeys);
    {
        // The patterns in the host's own regular-expression type, for callers
        // that use them directly; the functions here run their own engine.
        pb::module_ re = pb::module_::import("re");
        auto compile = [&](std::string_view pattern, bool ignore_case) {
            return ignore_case ? re.attr("compile")(text(std::string(pattern)), re.attr("IGNORECASE"))
                               : re.attr("compile")(text(std::string(pattern)));
        };
        m.attr("DESC_QUESTION_RE") = compile(plans::kDescQuestionPattern, true);
        m.attr("_HTML_TAG") = compile(plans::kHtmlTagPattern, false);
        m.attr("_WS") = compile(plans::kWsPattern, false);
        m.attr("_ZW") = compile(plans::kZwPattern, false);
        m.attr("_NBSP") = compile(plans::kNbspPattern, false);
    }

    // ---- rich text and coercion ----
    m.def(
        "flatten_richtext",
        [](pb::object raw, pb::object limit) {
            const std::string s = raw.is_none() ? std::string() : str_of(raw);
            const std::int64_t bound = slice_bound(limit);
            std::string out;
            {
                pb::gil_scoped_release unlocked;
                out = plans::flatten_richtext(std::string_view(s), bound);
            }
            return text(out);
        },
        "raw"_a, "limit"_a = plans::kDefaultFlattenLimit);
    m.def(
        "_collect_text",
        [](pb::object node, pb::object out, std::int64_t depth) {
            std::vector<std::string> fragments;
            plans::collect_text(from_py(node), fragments, depth, pb::len(out));
            pb::object append = out.attr("append");
            for (const auto& f : fragments) append(text(f));
        },
        "node"_a, "out"_a, "depth"_a = 0);
    m.def(
        "_tidy",
        [](pb::object s) { return text(truthy(s) ? plans::tidy(std::string_view(str_of(s))) : std::string()); },
        "s"_a);
    m.def(
        "_clip",
        [](pb::object s, pb::object n) {
            const std::string value = truthy(s) ? str_of(s) : std::string();
            return text(plans::clip(Json(value), from_py(n)));
        },
        "s"_a, "n"_a);
    m.def(
        "_as_bool",
        [](pb::object v, pb::object dflt) -> pb::object {
            if (v.is_none()) return dflt;  // the default itself, whatever it is
            return pb::bool_(plans::as_bool(from_py(v), false));
        },
        "v"_a, "default"_a = false);
    m.def(
        "_as_int",
        [](pb::object v, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
            return plans::as_int(from_py(v), dflt, lo, hi);
        },
        "v"_a, "default"_a, "lo"_a, "hi"_a);

    // ---- plans ----
    m.def(
        "normalize_keyword", [](pb::object raw) { return to_py(plans::normalize_keyword(from_py(raw))); }, "raw"_a);
    m.def(
        "normalize_ai",
        [](pb::object raw, pb::object base) { return to_py(plans::normalize_ai(from_py(raw), from_py(base))); },
        "raw"_a, "base"_a = pb::none());
    m.def(
        "normalize_plan",
        [](pb::object raw, pb::object item_id) { return to_py(plans::normalize_plan(from_py(raw), from_py(item_id))); },
        "raw"_a, "item_id"_a = "");
    m.def(
        "_merge_raw_plan",
        [](pb::object defaults, pb::object override_plan) {
            return to_py(plans::merge_raw_plan(from_py(defaults), from_py(override_plan)));
        },
        "defaults"_a, "override"_a);
    m.def(
        "find_plan",
        [](pb::object reply_cfg, pb::object item_id) {
            return to_py(plans::find_plan(from_py(reply_cfg), from_py(item_id)));
        },
        "reply_cfg"_a, "item_id"_a);
    m.def(
        "has_custom_plan",
        [](pb::object reply_cfg, pb::object item_id) {
            return plans::has_custom_plan(from_py(reply_cfg), from_py(item_id));
        },
        "reply_cfg"_a, "item_id"_a);

    // ---- keywords, placeholders, AI material ----
    m.def(
        "match_plan_keywords",
        [](pb::object plan, pb::object text_arg, pb::object item) {
            const Json p = from_py(plan), i = from_py(item);
            const std::string message = plans::text_of(from_py(text_arg));
            Json hit;
            {
                pb::gil_scoped_release unlocked;  // may log, and shares the pattern cache
                hit = plans::match_plan_keywords(p, message, i);
            }
            return to_py(hit);
        },
        "plan"_a, "text"_a, "item"_a = pb::none());
    m.def(
        "expand_placeholders",
        [](pb::object text_arg, pb::object item, pb::object plan) {
            return text(plans::expand_placeholders(from_py(text_arg), from_py(item), from_py(plan)));
        },
        "text"_a, "item"_a = pb::none(), "plan"_a = pb::none());
    m.def(
        "build_ai_context",
        [](pb::object plan, pb::object item, pb::object matched) {
            return to_py(plans::build_ai_context(from_py(plan), from_py(item), from_py(matched)));
        },
        "plan"_a, "item"_a = pb::none(), "matched"_a = pb::none());

    // ---- decision chain ----
    m.def(
        "decide",
        [](pb::object plan, pb::object item, pb::object text_arg, pb::object reply_cfg, pb::object global_match,
           pb::object ai_available) {
            const Json p = from_py(plan), i = from_py(item), cfg = from_py(reply_cfg);
            const std::string message = plans::text_of(from_py(text_arg));
            const auto global = global_match_arg(global_match);
            const bool ai = truthy(ai_available);
            Json decision;
            {
                pb::gil_scoped_release unlocked;  // may log, and shares the pattern cache
                decision = plans::decide(p, i, message, cfg, global, ai);
            }
            return to_py(decision);
        },
        "plan"_a, "item"_a, "text"_a, "reply_cfg"_a = pb::none(), "global_match"_a = pb::none(),
        "ai_available"_a = false);
    m.def(
        "plan_summary", [](pb::object plan) { return text(plans::plan_summary(from_py(plan))); }, "plan"_a);
    m.def(
        "_res",
        [](pb::object action, pb::object reply, pb::object rule, pb::object kind, pb::object reason,
           pb::kwargs extra) {
            std::vector<std::pair<std::string, Json>> fields;
            for (auto [key, value] : extra) fields.emplace_back(str_of(key), from_py(value));
            return to_py(plans::make_decision(from_py(action), from_py(reply), from_py(rule), from_py(kind),
                                              from_py(reason), fields));
        },
        "action"_a, "reply"_a = "", "rule"_a = "", "kind"_a = "text", "reason"_a = "");
}
