#pragma once
// The parts of app.reply_rules, one bind_* file each; module.cpp calls them
// in this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "reply_rules/reply_rules.h"

namespace sh::rules {

using ReplyRulesClass = pybind11::class_<ReplyRules, std::shared_ptr<ReplyRules>>;

// A compiled expression as the host sees it: its source and a search.
struct RulePattern {
    std::shared_ptr<const Regex> regex;
};

void bind_matching(pybind11::module_& m, ReplyRulesClass& cls);  // RulePattern, construction, match, match_full
void bind_gate(ReplyRulesClass& cls);                             // check_reply, commit_reply, the replay window
void bind_snapshots(ReplyRulesClass& cls);                        // _compiled, _sig, _cooldown, _recent

}  // namespace sh::rules
