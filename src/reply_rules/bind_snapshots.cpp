// app.reply_rules: snapshots of the state, for inspection; changing them
// changes nothing.
#include "py/json_py.h"
#include "py/nogil.h"
#include "reply_rules/bindings.h"

namespace sh::rules {

namespace pb = pybind11;
using py::to_py;
using py::without_gil;

void bind_snapshots(ReplyRulesClass& cls) {
    cls.def_property_readonly("_compiled",
                              [](const ReplyRules& r) {
                                  const auto set = without_gil([&] { return r.compiled(); });
                                  pb::list out;
                                  for (const auto& rule : *set) {
                                      pb::object pattern =
                                          rule.regex ? pb::cast(RulePattern{rule.regex}) : to_py(rule.keyword);
                                      out.append(pb::make_tuple(pattern, to_py(rule.body), to_py(rule.name),
                                                                rule.is_regex, to_py(rule.kind)));
                                  }
                                  return out;
                              })
        .def_property_readonly("_sig",
                               [](const ReplyRules& r) -> pb::object {
                                   const auto sig = without_gil([&] { return r.signature(); });
                                   return sig ? to_py(*sig) : pb::none();
                               })
        .def_property_readonly("_cooldown",
                               [](const ReplyRules& r) {
                                   const auto stamps = without_gil([&] { return r.cooldown_stamps(); });
                                   pb::dict out;
                                   for (const auto& [cid, t] : stamps) out[to_py(cid)] = t;
                                   return out;
                               })
        .def_property_readonly("_recent",
                               [](const ReplyRules& r) {
                                   const auto stamps = without_gil([&] { return r.recent_stamps(); });
                                   pb::dict out;
                                   for (const auto& [cid, text, t] : stamps)
                                       out[pb::make_tuple(to_py(cid), to_py(text))] = t;
                                   return out;
                               })
        .def_property_readonly("_replay_until", [](const ReplyRules& r) {
            const auto until = r.replay_until();
            if (!until) throw pb::attribute_error("'ReplyRules' object has no attribute '_replay_until'");
            return *until;
        });
}

}  // namespace sh::rules
