// app.reply_rules: RulePattern, ReplyRules' construction and rule matching.
#include <optional>
#include <string>

#include "py/args.h"
#include "py/config_store_py.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "reply_rules/bindings.h"

namespace sh::rules {

namespace pb = pybind11;
using namespace pb::literals;
using py::without_gil;

namespace {

// match()/match_full() take text or a false-like value (no text); anything
// else is the caller's mistake.
std::string match_text_arg(pb::handle obj) {
    // Text is recognised first, so an empty str takes this path like any other.
    if (PyUnicode_Check(obj.ptr())) return py::core_text(obj);
    // None, 0, b"" or an empty list count as empty text, so matching still runs and no error is
    // raised.
    if (obj.is_none() || !py::truth(obj)) return {};
    // match() shares this helper, so its callers also see match_full() named in the message.
    throw pb::type_error(std::string("match_full() text must be str, not ") + Py_TYPE(obj.ptr())->tp_name);
}

}  // namespace

// No constructor is bound, so Python code cannot create a RulePattern; instances come from the
// _compiled snapshot. Each shares ownership of its expression and stays usable after the rules
// have been rebuilt.
void bind_pattern(pb::module_& m, py::ModuleDocs& docs) {
    pb::class_<RulePattern>(m, "RulePattern",
                            docs.cls("A compiled regular expression of a rule: its source and a search."))
        .def_property_readonly(
            "pattern", [](const RulePattern& p) { return p.regex->pattern(); },
            docs.prop("str", "The expression's source text."))
        .def(
            "search",
            [](const RulePattern& p, const std::string& text) -> pb::object {
                // pybind11 has already converted the argument into a C++ string, so the search
                // touches no Python object and can run without the GIL.
                const auto hit = without_gil([&] { return p.regex->search(text); });
                if (!hit) return pb::none();
                // The result is a tuple of two offsets, which is true even for an empty match: an
                // expression that matches nothing at the start gives (0, 0), not a false value.
                return pb::make_tuple(hit->start(), hit->end());
            },
            "text"_a,
            docs.fn("(self, text: str) -> object | None",
                    "A true value when the expression matches anywhere in text (an empty match included), else "
                    "None."))
        .def("__repr__", [](const RulePattern& p) {
            // Python's own repr quotes and escapes the source, so the expression \d+ shows as
            // RulePattern('\\d+').
            return "RulePattern(" + pb::repr(py::py_text(p.regex->pattern())).cast<std::string>() + ")";
        });
}

void bind_matching(ReplyRulesClass& cls, py::ModuleDocs& docs) {
    cls.def(pb::init([](pb::object config_store) {
                // The check comes before the object is moved into PyConfigStore, so an unsuitable
                // store raises in the constructor call and not at the first match. Only section is
                // demanded.
                py::require_config_store(config_store, "ReplyRules(config_store)", {py::StoreCall::section});
                // The instance is made as a shared_ptr because that is the holder type declared by
                // ReplyRulesClass.
                return std::make_shared<ReplyRules>(std::make_shared<py::PyConfigStore>(std::move(config_store)));
            }),
            "config_store"_a,
            docs.fn("(self, config_store: app._host.ConfigStore) -> None",
                    "Keeps the store; reads no configuration until the first match. Raises TypeError when "
                    "config_store lacks section."))
        .def_property_readonly(
            "store",
            [](const ReplyRules& r) -> pb::object {
                // The rules keep their store behind the core's interface, so the Python object is
                // reachable only through this cast. A store of another kind gives None.
                auto store = std::dynamic_pointer_cast<py::PyConfigStore>(r.store());
                return store ? store->object() : pb::none();
            },
            docs.prop("app._host.ConfigStore", "The host's configuration store."))
        .def(
            "match_full",
            [](ReplyRules& r, pb::object text) -> pb::object {
                // Argument errors are raised here, before the GIL is released; the copy in t is
                // what the core then reads.
                const std::string t = match_text_arg(text);
                // Matching can involve reading the configuration and running regular expressions,
                // so it does not hold up other Python threads.
                const auto hit = without_gil([&] { return r.match_full(t); });
                // The dict is built only after without_gil has returned, since creating Python
                // objects needs the GIL.
                return hit ? py::to_py(hit->to_json()) : pb::none();
            },
            "text"_a,
            docs.fn("(self, text: str) -> app._records.RuleMatch | None",
                    "The first enabled rule that hits the buyer's message: {\"payload\", \"name\", \"kind\"}, or "
                    "None. Raises while the configured rules are malformed."))
        .def(
            "match",
            [](ReplyRules& r, pb::object text) -> pb::object {
                const std::string t = match_text_arg(text);
                const auto hit = without_gil([&] { return r.match(t); });
                if (!hit) return pb::none();
                // The order is payload first, then name, and callers unpack the tuple by position.
                return pb::make_tuple(py::to_py(hit->first), py::to_py(hit->second));
            },
            "text"_a,
            docs.fn("(self, text: str) -> tuple[str, str] | None", "(payload, name) of match_full's hit, or None."))
        .def("_refresh", py::nogil(&ReplyRules::refresh))
        .def_static(
            "_rules_signature", [](pb::object rules) { return ReplyRules::rules_signature(py::from_py(rules)); },
            "rules"_a);
}

}  // namespace sh::rules
