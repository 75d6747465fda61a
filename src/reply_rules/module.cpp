// app.reply_rules: the global reply rules and the per-conversation reply gate.
#include <pybind11/pybind11.h>

#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "reply_rules/bindings.h"

PYBIND11_MODULE(reply_rules, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "Global keyword and regular-expression reply rules with the per-conversation reply gate.";

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<sh::rules::RulesFormatError>(PyExc_TypeError);

    sh::rules::ReplyRulesClass cls(m, "ReplyRules");
    sh::rules::bind_matching(m, cls);
    sh::rules::bind_gate(cls);
    sh::rules::bind_snapshots(cls);
}
