// app.reply_rules: snapshots of the state, for inspection (changing them
// changes nothing), and the rule set's repr.
#include <cstdio>
#include <string>

#include "py/json_py.h"
#include "py/nogil.h"
#include "py/repr_py.h"
#include "reply_rules/bindings.h"

namespace sh::rules {

namespace pb = pybind11;
using py::to_py;
using py::without_gil;

// The getters fetch their data from the core first and then fill a new Python container with the
// GIL held. Each access builds a fresh container, so editing one reaches neither the gate nor the
// next snapshot.
void bind_snapshots(ReplyRulesClass& cls, py::ModuleDocs& docs) {
    cls.def_property_readonly("_compiled",
                              [](const ReplyRules& r) {
                                  // The local handle keeps this one rule set for the whole loop,
                                  // even if a refresh installs another in the meantime.
                                  const auto set = without_gil([&] { return r.compiled(); });
                                  pb::list out;
                                  for (const auto& rule : *set) {
                                      // A rule with a compiled expression gives a RulePattern
                                      // here, and one without gives its keyword as str. The cast
                                      // relies on bind_pattern having registered the class.
                                      pb::object pattern = rule.regex ? pb::cast(RulePattern{rule.regex})
                                                                      : to_py(rule.keyword);
                                      // Readers depend on the positions: pattern or keyword, body,
                                      // name, is_regex, kind. A keyword rule for "price" thus
                                      // starts with "price" and has False in fourth place.
                                      out.append(pb::make_tuple(pattern, to_py(rule.body), to_py(rule.name),
                                                                rule.is_regex, to_py(rule.kind)));
                                  }
                                  return out;
                              })
        .def_property_readonly("_sig",
                               [](const ReplyRules& r) -> pb::object {
                                   const auto sig = without_gil([&] { return r.signature(); });
                                   // None stands for a signature that has not been set.
                                   return sig ? to_py(*sig) : pb::none();
                               })
        .def_property_readonly("_cooldown",
                               [](const ReplyRules& r) {
                                   // These are the times at which replies were committed, one for
                                   // each conversation. Committing also prunes old entries once
                                   // the map grows large, so a conversation missing here may still
                                   // have had a reply.
                                   const auto stamps = without_gil([&] { return r.cooldown_stamps(); });
                                   pb::dict out;
                                   for (const auto& [cid, t] : stamps) out[to_py(cid)] = t;
                                   return out;
                               })
        .def_property_readonly("_recent",
                               [](const ReplyRules& r) {
                                   const auto stamps = without_gil([&] { return r.recent_stamps(); });
                                   pb::dict out;
                                   // The key is a (cid, text) tuple holding the text as the gate
                                   // stored it, without surrounding whitespace: a commit of " hi "
                                   // in "c1" appears under ("c1", "hi").
                                   for (const auto& [cid, text, t] : stamps)
                                       out[pb::make_tuple(to_py(cid), to_py(text))] = t;
                                   return out;
                               })
        .def_property_readonly("_replay_until", [](const ReplyRules& r) {
            const auto until = r.replay_until();
            // AttributeError makes an unset deadline look like a missing attribute to Python:
            // hasattr() gives False and getattr() can supply a default.
            if (!until) throw pb::attribute_error("'ReplyRules' object has no attribute '_replay_until'");
            return *until;
        });
    // describe_module builds the same text with its own lambda, so a change to the format has to
    // be made in both.
    py::bind_repr<ReplyRules>(
        cls,
        [](const ReplyRules& r) {
            const auto compiled = r.compiled();
            char window[32];
            std::snprintf(window, sizeof window, "%.1f", r.replay_window_left());
            return "rules=" + (compiled ? std::to_string(compiled->size()) : std::string("unread")) +
                   " replay_window_left=" + window;
        },
        docs.fn("(self) -> str", "Names the rule count (of the last rebuild) and the replay window."));
}

}  // namespace sh::rules
