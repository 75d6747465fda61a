// app.reviewer: the description of the module's public face (docstrings,
// signatures, stub types) and the scheduler's repr.
#include "py/api_table.h"
#include "reviewer/reviewer.h"

namespace sh::py {

namespace {

// Rows hold a name, a signature or type, and a description. The empty name is the module itself, a
// dotted name is a member of the class, and a constant has its type in the second place. These are
// plain texts that the compiler does not check against the code: when a parameter, a default, a
// status key or a quoted figure such as the 3 seconds of stop changes, its row must change too.
// Neighbouring literals without a comma join into one text, so a wrapped text needs its space at
// the break, and a lost comma between two fields would silently merge them.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The review and polish scheduler: delayed reviews of completed trades and the daily polish of listings, "
     "run on the background thread \"reviewer\"."},
    {"DEFAULT_REVIEW", "dict[str, Any]", "The review settings the configuration's review section is laid over."},
    {"DEFAULT_POLISH", "dict[str, Any]", "The polish settings the configuration's polish section is laid over."},
    {"POLL_INTERVAL", "float", "Seconds between two passes of the scheduler."},
    {"init_reviewer",
     "(config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: app._host.EventStore | None = "
     "None) -> Reviewer",
     "Builds the module-wide Reviewer and returns it; does not start it. An earlier instance is only replaced, "
     "not stopped: its scheduler keeps running, so stop a started one before replacing it."},
    {"get_reviewer", "() -> Reviewer | None", "The module-wide Reviewer, None before init_reviewer."},
    {"Reviewer", "",
     "Reviews buyers of completed trades after a delay and polishes listings once a day. Every method may be "
     "called from any thread."},
    {"Reviewer.__init__",
     "(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: app._host.EventStore | "
     "None = None) -> None",
     "A scheduler over the host's configuration store, runtime state and event store; touches nothing else. "
     "Raises TypeError when config_store lacks section."},
    {"Reviewer.config", "app._host.ConfigStore", "The host's configuration store."},
    {"Reviewer.state", "app._host.RuntimeState | None", "The host's runtime state, or None."},
    {"Reviewer.store", "app._host.EventStore | None", "The host's event store, or None."},
    {"Reviewer.cfg", "(self, key: str) -> dict[str, Any]",
     "The effective settings of section key (\"review\" or \"polish\") over its defaults; never fails."},
    {"Reviewer.review_enabled", "(self) -> bool", "Whether the review section is enabled."},
    {"Reviewer.polish_enabled", "(self) -> bool", "Whether the polish section is enabled."},
    {"Reviewer.status", "(self) -> app._records.ReviewerStatus",
     "{\"review_enabled\", \"review_dry_run\", \"pending\", \"done\", \"polish_enabled\", \"polish_last_day\", "
     "\"polish_count_today\"}."},
    {"Reviewer.start", "(self) -> None", "Starts the scheduler thread unless it runs."},
    {"Reviewer.stop", "(self) -> None", "Stops the scheduler thread, waiting at most 3 seconds."},
    {"Reviewer.attach_client_provider", "(self, provider: app._host.ReviewerClientProvider | None) -> None",
     "provider() returns the MarketApis to use at that moment, or None. None detaches; anything else that cannot "
     "be called raises TypeError. An answer of another shape counts as none: the refusal (\"账号凭证不可用\") says "
     "what came instead."},
    {"Reviewer.attach_apis", "(self, apis: app.market_apis.MarketApis | None) -> None",
     "One fixed MarketApis, used when no provider gives one."},
    {"Reviewer.enqueue_review", "(self, order_id: str, item_id: str = '', buyer_id: str = '', raw_text: str = '') -> "
     "None",
     "Queues the review of a completed trade, sent after the configured delay (the shipper calls it)."},
    {"Reviewer.run_review_now", "(self, order_id: str, item_id: str = '') -> dict[str, Any]",
     "Reviews one order now (blocks on the gateway): the result, {\"dry_run\": True, ...} or {\"error\": text}."},
    {"Reviewer.run_polish_now", "(self) -> dict[str, Any]",
     "Polishes the configured items now (blocks for the whole run): {\"results\": [...]} or {\"error\": text}."},
    {"Reviewer.__repr__", "(self) -> str", "Names whether the scheduler runs and how many reviews wait."},
};

}  // namespace

// Describes the module in two steps: first the class gets its repr, then the table is applied,
// which has a row for that same __repr__. No other method is defined here, so adding a row alone
// does not add anything callable.
void describe_module(pybind11::module_& m) {
    define_repr<review::Reviewer>(m, "Reviewer", [](const review::Reviewer& r) {
        // Supplies the state part of the repr; with two reviews waiting it ends in "pending=2".
        // The running flag and the count come from separate calls, so while the scheduler works
        // they may belong to slightly different moments. That is enough for a display text, but
        // not for a decision.
        return std::string("running=") + repr_bool(r.running()) + " pending=" + std::to_string(r.pending_view().size());
    });
    // Takes the whole array by name, so a new row needs no count or registration elsewhere in this
    // function.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
