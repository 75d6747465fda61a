// app.reply_rules: the global reply rules and the per-conversation reply gate.
#include <pybind11/pybind11.h>

#include "py/error_table.h"
#include "py/exit_hook.h"
#include "reply_rules/bindings.h"

PYBIND11_MODULE(reply_rules, m) {
    sh::py::ModuleDocs docs(
        m,
        "The global reply rules (keywords and regular expressions from the configuration's reply.rules) and the "
        "per-conversation reply gate (cool-down, de-duplication, the replay window after a reconnect).");

    // Error translation and the exit hook are set up before any class is bound.
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    // Malformed configured rules thus reach Python callers as TypeError, the same type match()
    // raises for an unsuitable text argument.
    sh::py::translate_error<sh::rules::RulesFormatError>(PyExc_TypeError);

    sh::rules::bind_pattern(m, docs);
    // The class is created once here and passed on, because the three calls below add their
    // members to this same object.
    sh::rules::ReplyRulesClass cls(
        m, "ReplyRules",
        docs.cls("The reply rules and reply gate of one live client, over the host's configuration store. "
                 "Thread-safe."));
    sh::rules::bind_matching(cls, docs);
    sh::rules::bind_gate(cls, docs);
    sh::rules::bind_snapshots(cls, docs);
}
