// app.reply_rules: the description of the module's public face (docstrings,
// signatures, stub types) and the rule set's repr.
#include <cstdio>

#include "py/api_table.h"
#include "reply_rules/bindings.h"

namespace sh::py {

namespace {

// Each row holds a dotted name, a signature or type, and a description; the row with the empty
// name describes the module itself. The bind_* files repeat these texts in their docs calls, and
// defaults stand in both places too: the 120.0 of open_replay_window is also the bound default of
// its seconds argument. A change to a binding therefore has to be made here as well.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The global reply rules (keywords and regular expressions from the configuration's reply.rules) and the "
     "per-conversation reply gate (cool-down, de-duplication, the replay window after a reconnect)."},
    {"RulePattern", "", "A compiled regular expression of a rule: its source and a search."},
    {"RulePattern.pattern", "str", "The expression's source text."},
    {"RulePattern.search", "(self, text: str) -> object | None",
     "A true value when the expression matches anywhere in text (an empty match included), else None."},
    {"ReplyRules", "",
     "The reply rules and reply gate of one live client, over the host's configuration store. Thread-safe."},
    {"ReplyRules.__init__", "(self, config_store: app._host.ConfigStore) -> None",
     "Keeps the store; reads no configuration until the first match. Raises TypeError when config_store lacks "
     "section."},
    {"ReplyRules.store", "app._host.ConfigStore", "The host's configuration store."},
    {"ReplyRules.match_full", "(self, text: str) -> app._records.RuleMatch | None",
     "The first enabled rule that hits the buyer's message: {\"payload\", \"name\", \"kind\"}, or None. Raises "
     "while the configured rules are malformed."},
    {"ReplyRules.match", "(self, text: str) -> tuple[str, str] | None",
     "(payload, name) of match_full's hit, or None."},
    {"ReplyRules.check_reply", "(self, cid: str, content: str) -> tuple[bool, str, float]",
     "May a reply to content in conversation cid go out now: (ok, reason \"\" | \"cool\" | \"dup\" | \"replay\", "
     "seconds to wait). Changes nothing."},
    {"ReplyRules.commit_reply", "(self, cid: str, content: str) -> None",
     "Records that a reply to content (the incoming text) in cid has been sent."},
    {"ReplyRules.should_reply", "(self, cid: str, content: str) -> bool",
     "check_reply and, when allowed, commit_reply in one step."},
    {"ReplyRules.open_replay_window", "(self, seconds: float = 120.0) -> None",
     "Opens or extends the window in which re-pushed messages get no reply."},
    {"ReplyRules.replay_window_left", "(self) -> float", "Seconds left in the replay window, 0.0 outside it."},
    {"ReplyRules.__repr__", "(self) -> str", "Names the rule count (of the last rebuild) and the replay window."},
};

}  // namespace

// Defines the repr before the table is applied, because the table has a row for
// ReplyRules.__repr__ and describes a member that should exist by then.
void describe_module(pybind11::module_& m) {
    define_repr<rules::ReplyRules>(m, "ReplyRules", [](const rules::ReplyRules& r) {
        // The handle is kept in a local, so the null test and the size below look at the same rule
        // set even if the rules are rebuilt meanwhile.
        const auto compiled = r.compiled();
        char window[32];
        // One decimal is shown, so 0.04 seconds left prints as 0.0 although the window is still
        // open. A number too long for the buffer is cut at 31 characters.
        std::snprintf(window, sizeof window, "%.1f", r.replay_window_left());
        // Null means that no rule set has been built and shows as "unread", while a set without
        // rules shows as 0. Three rules and no replay window give "rules=3
        // replay_window_left=0.0".
        return "rules=" + (compiled ? std::to_string(compiled->size()) : std::string("unread")) +
               " replay_window_left=" + window;
    });
    apply_api_table(m, kApi);
}

}  // namespace sh::py
