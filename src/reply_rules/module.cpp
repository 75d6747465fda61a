// app.reply_rules: the global reply rules and the per-conversation reply gate.
#include <pybind11/pybind11.h>

#include "py/config_store_py.h"
#include "py/host_error_py.h"
#include "py/json_py.h"
#include "reply_rules/reply_rules.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::rules::ReplyRules;

namespace {

// Message texts: None (and other false-like values) count as no text.
std::string text_arg(pb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return sh::py::str_utf8(obj);
    if (!PyObject_IsTrue(obj.ptr())) {
        if (PyErr_Occurred()) throw pb::error_already_set();
        return {};
    }
    return sh::py::str_utf8(pb::str(obj));
}

// A conversation id is used as given; a non-text one by its str().
std::string cid_arg(pb::handle obj) {
    return PyUnicode_Check(obj.ptr()) ? sh::py::str_utf8(obj) : sh::py::str_utf8(pb::str(obj));
}

std::string match_text_arg(pb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return sh::py::str_utf8(obj);
    if (obj.is_none()) return {};
    const int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw pb::error_already_set();
    if (!truth) return {};
    throw pb::type_error(std::string("match_full() text must be str, not ") + Py_TYPE(obj.ptr())->tp_name);
}

// float(v) as the host computes it; TypeError and ValueError give float(default).
double py_secs(pb::handle value, pb::handle default_value) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            throw pb::error_already_set();
        PyErr_Clear();
        f = PyNumber_Float(default_value.ptr());
        if (!f) throw pb::error_already_set();
        const double d = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
        return d;
    }
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (v >= 0) return v;
    f = PyNumber_Float(default_value.ptr());
    if (!f) throw pb::error_already_set();
    const double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return d;
}

pb::object match_to_py(const std::optional<sh::rules::RuleMatch>& hit) {
    if (!hit) return pb::none();
    return sh::py::to_py(hit->to_json());
}

// A compiled expression as the host sees it: its source and a search.
struct RulePattern {
    std::shared_ptr<const sh::Regex> regex;
};

}  // namespace

PYBIND11_MODULE(reply_rules, m) {
    m.doc() = "Global keyword and regular-expression reply rules with the per-conversation reply gate.";

    sh::py::register_host_error_translator();
    pb::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const sh::rules::RulesFormatError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const sh::JsonError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        }
    });

    pb::class_<RulePattern>(m, "RulePattern")
        .def_property_readonly("pattern", [](const RulePattern& p) { return p.regex->pattern(); })
        .def(
            "search",
            [](const RulePattern& p, const std::string& text) -> pb::object {
                std::optional<sh::RegexMatch> hit;
                {
                    pb::gil_scoped_release release;
                    hit = p.regex->search(text);
                }
                if (!hit) return pb::none();
                return pb::make_tuple(hit->start(), hit->end());
            },
            "text"_a, "The byte span of the first match, or None.")
        .def("__repr__", [](const RulePattern& p) { return "RulePattern(" + pb::repr(pb::str(p.regex->pattern())).cast<std::string>() + ")"; });

    pb::class_<ReplyRules, std::shared_ptr<ReplyRules>>(m, "ReplyRules")
        .def(pb::init([](pb::object config_store) {
                 return std::make_shared<ReplyRules>(std::make_shared<sh::py::PyConfigStore>(std::move(config_store)));
             }),
             "config_store"_a)
        .def_property_readonly("store",
                               [](const ReplyRules& r) -> pb::object {
                                   auto py = std::dynamic_pointer_cast<sh::py::PyConfigStore>(r.store());
                                   return py ? py->object() : pb::none();
                               })
        .def(
            "match_full",
            [](ReplyRules& r, pb::object text) {
                const std::string t = match_text_arg(text);
                std::optional<sh::rules::RuleMatch> hit;
                {
                    pb::gil_scoped_release release;
                    hit = r.match_full(t);
                }
                return match_to_py(hit);
            },
            "text"_a)
        .def(
            "match",
            [](ReplyRules& r, pb::object text) -> pb::object {
                const std::string t = match_text_arg(text);
                std::optional<std::pair<std::string, std::string>> hit;
                {
                    pb::gil_scoped_release release;
                    hit = r.match(t);
                }
                if (!hit) return pb::none();
                return pb::make_tuple(sh::py::to_py(hit->first), sh::py::to_py(hit->second));
            },
            "text"_a)
        .def("_refresh", &ReplyRules::refresh, pb::call_guard<pb::gil_scoped_release>())
        .def_static(
            "_rules_signature", [](pb::object rules) { return ReplyRules::rules_signature(sh::py::from_py(rules)); },
            "rules"_a)
        .def(
            "check_reply",
            [](ReplyRules& r, pb::object cid, pb::object content) {
                const std::string c = cid_arg(cid), text = text_arg(content);
                sh::rules::ReplyVerdict v;
                {
                    pb::gil_scoped_release release;
                    v = r.check_reply(c, text);
                }
                return pb::make_tuple(v.ok, sh::py::to_py(v.reason), v.wait_seconds);
            },
            "cid"_a, "content"_a)
        .def(
            "commit_reply",
            [](ReplyRules& r, pb::object cid, pb::object content) {
                const std::string c = cid_arg(cid), text = text_arg(content);
                pb::gil_scoped_release release;
                r.commit_reply(c, text);
            },
            "cid"_a, "content"_a)
        .def(
            "should_reply",
            [](ReplyRules& r, pb::object cid, pb::object content) {
                const std::string c = cid_arg(cid), text = text_arg(content);
                pb::gil_scoped_release release;
                return r.should_reply(c, text);
            },
            "cid"_a, "content"_a)
        .def(
            "open_replay_window",
            [](ReplyRules& r, pb::object seconds) {
                const double s = py_secs(seconds, pb::float_(0.0));
                pb::gil_scoped_release release;
                r.open_replay_window(sh::Json(s));
            },
            "seconds"_a = 120.0)
        .def("replay_window_left", &ReplyRules::replay_window_left)
        .def_static("_secs", [](pb::object v, pb::object default_value) { return py_secs(v, default_value); }, "v"_a,
                    "default"_a)
        // Snapshots of the state, for inspection; changing them changes nothing.
        .def_property_readonly("_compiled",
                               [](const ReplyRules& r) {
                                   std::shared_ptr<const sh::rules::RuleSet> set;
                                   {
                                       pb::gil_scoped_release release;
                                       set = r.compiled();
                                   }
                                   pb::list out;
                                   for (const auto& rule : *set) {
                                       pb::object pattern = rule.regex ? pb::cast(RulePattern{rule.regex})
                                                                       : sh::py::to_py(rule.keyword);
                                       out.append(pb::make_tuple(pattern, sh::py::to_py(rule.body),
                                                                 sh::py::to_py(rule.name), rule.is_regex,
                                                                 sh::py::to_py(rule.kind)));
                                   }
                                   return out;
                               })
        .def_property_readonly("_sig",
                               [](const ReplyRules& r) -> pb::object {
                                   std::optional<std::string> sig;
                                   {
                                       pb::gil_scoped_release release;
                                       sig = r.signature();
                                   }
                                   return sig ? sh::py::to_py(*sig) : pb::none();
                               })
        .def_property_readonly("_cooldown",
                               [](const ReplyRules& r) {
                                   std::vector<std::pair<std::string, double>> stamps;
                                   {
                                       pb::gil_scoped_release release;
                                       stamps = r.cooldown_stamps();
                                   }
                                   pb::dict out;
                                   for (const auto& [cid, t] : stamps) out[sh::py::to_py(cid)] = t;
                                   return out;
                               })
        .def_property_readonly("_recent",
                               [](const ReplyRules& r) {
                                   std::vector<std::tuple<std::string, std::string, double>> stamps;
                                   {
                                       pb::gil_scoped_release release;
                                       stamps = r.recent_stamps();
                                   }
                                   pb::dict out;
                                   for (const auto& [cid, text, t] : stamps)
                                       out[pb::make_tuple(sh::py::to_py(cid), sh::py::to_py(text))] = t;
                                   return out;
                               })
        .def_property_readonly("_replay_until", [](const ReplyRules& r) {
            const auto until = r.replay_until();
            if (!until) throw pb::attribute_error("'ReplyRules' object has no attribute '_replay_until'");
            return *until;
        });
}
