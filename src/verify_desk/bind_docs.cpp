// app.verify_desk: the description of the module's public face (docstrings,
// signatures, stub types) and the desk's repr.
#include "py/api_table.h"

namespace sh::py {

namespace {

// Holds the module's public signatures and docstrings as plain data, which describe_module applies
// after defining the desk's repr. A row is a name, a signature or type, and a text: the empty name
// stands for the module itself, a dotted name for a member of a class, and the module and class
// rows leave the signature empty. The texts repeat those given to docs in bind_constants and
// bind_desk, so a change of wording or signature belongs in both places. Underscored names such as
// _cdp and _STAGES have no row.
constexpr ApiEntry kApi[] = {
    {"", "",
     "Browser-assisted verification: when the marketplace demands a slider or a new login, the desk opens the "
     "local Edge browser on the account's cookies, the user passes the check there, and the desk reads the "
     "renewed cookies back and writes them through the account hub. One run at a time, on the thread "
     "\"verify-desk\"."},
    {"GOOFISH_IM", "str", "The marketplace's web IM page, which the browser opens."},
    {"VERIFY_TIMEOUT", "int", "A run's overall wait for a usable login, in seconds."},
    {"POLL_INTERVAL", "float", "Seconds between two cookie reads of a run."},
    {"LOGIN_URL_HINTS", "tuple[str, ...]", "Address fragments that mark a login page."},
    {"ERR_NO_EDGE", "str", "The refusal shown when no Edge browser is installed."},
    {"MSG_NEED_LOGIN", "str", "The message shown while the browser stands on a login page."},
    {"MSG_WAIT", "str", "The message shown while the user passes the slider."},
    {"find_edge", "() -> str", "The Edge browser's executable path, \"\" when none is installed."},
    {"init_verify_desk",
     "(config: app._host.ConfigStore | None, account_hub: app.account_hub.AccountHub | None, base_dir: str | "
     "os.PathLike[str] | None) -> VerifyDesk",
     "Builds the module-wide VerifyDesk (replacing an earlier one, which keeps running) and returns it. A "
     "base_dir of None is the current folder, with a warning."},
    {"get_verify_desk", "() -> VerifyDesk | None", "The module-wide VerifyDesk, None before init_verify_desk."},
    {"DevToolsChannel", "",
     "A WebSocket to one browser page's DevTools endpoint (made by the desk's own run)."},
    {"DevToolsChannel.send", "(self, text: str) -> None", "Sends one DevTools command (JSON text)."},
    {"DevToolsChannel.recv", "(self, timeout: float | None = None) -> str",
     "The next message, waiting at most timeout seconds (None: the channel's own bound); raises when none comes."},
    {"DevToolsChannel.close", "(self) -> None", "Closes the connection."},
    {"VerifyDesk", "",
     "The verification desk: start a run for an account, poll status, cancel. Every method returns at once and "
     "may be called from any host thread."},
    {"VerifyDesk.__init__",
     "(self, config: app._host.ConfigStore | None, account_hub: app.account_hub.AccountHub | None, base_dir: str | "
     "os.PathLike[str] | None) -> None",
     "A desk over the host's configuration store, the AccountHub and the base directory (the browser profile "
     "lives below it; None: the current folder, with a warning). Raises TypeError when config lacks get."},
    {"VerifyDesk.config", "app._host.ConfigStore | None", "The host's configuration store."},
    {"VerifyDesk.hub", "app.account_hub.AccountHub | None", "The account hub the desk writes renewed cookies through."},
    {"VerifyDesk.base_dir", "str", "The base directory."},
    {"VerifyDesk.status", "(self) -> app._records.VerifyStatus",
     "{\"stage\", \"message\", \"account_id\", \"started_at\", \"finished_at\", \"busy\", \"edge\"}."},
    {"VerifyDesk.start", "(self, account_id: str) -> app._records.DeskAnswer",
     "Begins a verification for the account and returns at once: {\"ok\": True, \"stage\": \"launching\"} or "
     "{\"ok\": False, \"error\"} "
     "(busy, no browser, unknown account)."},
    {"VerifyDesk.cancel", "(self) -> app._records.DeskAnswer", "Ends the current run (closing the browser): {\"ok\": True}."},
    {"VerifyDesk.__repr__", "(self) -> str", "Names the stage, the account and whether a run is busy."},
};

}  // namespace

// Sits in sh::py, not in sh::desk with the bind functions, so a caller has to use that namespace.
// The name is general and has external linkage: a second describe_module with the same parameter
// in one linked binary would be a duplicate definition.
void describe_module(pybind11::module_& m) {
    // Finds the class by its Python name, so the string has to equal the one given to pb::class_
    // in bind_desk. The three keys match the list passed to bind_status_repr there. It comes
    // before the table because kApi has a row for VerifyDesk.__repr__.
    define_status_repr(m, "VerifyDesk", {"stage", "account_id", "busy"});
    // Rows refer to members by text alone, so the compiler cannot notice a renamed or removed one;
    // update kApi together with the binding.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
