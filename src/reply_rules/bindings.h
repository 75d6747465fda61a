#pragma once
// The parts of app.reply_rules, one bind_* file each; module.cpp calls them
// in this order, making the ReplyRules class after RulePattern. Thread rule:
// at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "py/module_docs.h"
#include "reply_rules/reply_rules.h"

namespace sh::rules {

using ReplyRulesClass = pybind11::class_<ReplyRules, std::shared_ptr<ReplyRules>>;

// A compiled expression as the host sees it: its source and a search.
struct RulePattern {
    std::shared_ptr<const Regex> regex;
};

void bind_pattern(pybind11::module_& m, py::ModuleDocs& docs);    // RulePattern
void bind_matching(ReplyRulesClass& cls, py::ModuleDocs& docs);   // construction, store, match, match_full
void bind_gate(ReplyRulesClass& cls, py::ModuleDocs& docs);       // check_reply, commit_reply, the replay window
void bind_snapshots(ReplyRulesClass& cls, py::ModuleDocs& docs);  // _compiled, _sig, _cooldown, _recent, the repr

}  // namespace sh::rules
