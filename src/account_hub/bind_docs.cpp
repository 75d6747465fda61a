// app.account_hub: the description of the module's public face (docstrings,
// signatures, stub types) and the repr of the hub and its contexts.
#include "account_hub/bindings.h"
#include "py/api_table.h"

namespace sh::py {

namespace {

// One entry per public name: the name, its signature or type, and its description. The empty name
// describes the module, a bare name a function or class, and a dotted name a class member; classes
// have an empty second field, properties a plain type, methods a full signature. Underscored
// helpers such as _create_context and _store have no entry. Most texts also stand beside the
// bindings in bind_context.cpp and bind_hub.cpp, so a changed signature, default or exception has
// to be carried into both places.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The account manager: one hub owning every seller account's slot (its live client, shipper and runtime "
     "state), their start and stop, cookie write-back and the merge of duplicate slots."},
    {"classify_issue", "(snap: dict[str, Any], running: object) -> app._records.AccountIssue",
     "What the user has to do about an account, from its status record: {\"kind\": \"\" | \"risk\" | "
     "\"cookie\" | \"conn\", \"text\": what to show}. Raises TypeError when snap is not a dict."},
    {"AccountContext", "",
     "One account's slot: its live client, shipper and runtime state. Built by the hub, never by the host."},
    {"AccountContext.account_id", "str", "The slot's account id (fixed)."},
    {"AccountContext.name", "str", "The account's display name (settable)."},
    {"AccountContext.client", "app.live_link.DivuziDidova", "The account's live messaging client."},
    {"AccountContext.shipper", "app.shipper.Shipper", "The account's shipper."},
    {"AccountContext.state", "app._host.RuntimeState | None", "The account's runtime state, the host's object (None when not the host's)."},
    {"AccountContext.cookie", "str",
     "The account's cookie text (a secret: never log it); setting it stores it, a false value stores \"\"."},
    {"AccountContext.running", "bool",
     "True after start() (even when the client cannot start: it needs the cookie's user id) or restart() with a "
     "cookie, False after stop() and a restart() without one: what was asked for, not whether the client runs or "
     "is connected (the status's \"connected\" says that)."},
    {"AccountContext.status", "(self) -> app._records.AccountStatus",
     "The runtime state's snapshot with \"account_id\", \"name\", \"running\", \"cookie_configured\" and "
     "\"issue\"."},
    {"AccountContext.start", "(self) -> None", "Starts or resumes the client unless it runs already."},
    {"AccountContext.stop", "(self) -> None", "Suspends the client (the slot stays)."},
    {"AccountContext.restart", "(self) -> None", "Stops the client and, with a cookie, starts it again."},
    {"AccountContext.__repr__", "(self) -> str", "Names the slot (account id, name, running); never the cookie."},
    {"AccountHub", "",
     "The account manager: every account slot, built from the host's configuration store. Thread-safe; "
     "callable from any thread."},
    {"AccountHub.__init__", "(self, config: app._host.ConfigStore) -> None",
     "A hub over the host's configuration store (moves a legacy single cookie into the accounts list). Raises "
     "TypeError when config lacks get, section, update or feature. Each slot's runtime state is the host's "
     "state.RuntimeState(), which offers update(**fields), snapshot(), attach_store(store, account_id, name), "
     "add_order(...), add_reply_log(...) and the attributes connected, user_nick, messages_received, "
     "replies_sent, ships_sent and held_ships. One program at a time runs the shop of a base directory (the "
     "lock data/account_hub.lock there): in another, no slot starts and the commands that write the accounts "
     "list raise RuntimeError saying so."},
    {"AccountHub.config", "app._host.ConfigStore", "The host's configuration store the hub was built with."},
    {"AccountHub.on_cookie_updated", "app._host.CookieHook | None",
     "The host's hook, called with the account id after a cookie write-back (from the writing thread). Setting "
     "anything but a callable or None raises TypeError; None detaches it."},
    {"AccountHub.attach_store", "(self, store: app._host.EventStore | None) -> None",
     "Hands the host's event store to every slot's runtime state, now and for later slots, as "
     "state.attach_store(store, account_id, account_name); None: later slots get none, and their account id "
     "goes to the state through update(_account_id=...)."},
    {"AccountHub.load_all", "(self) -> None", "Builds a slot for every enabled account with a cookie."},
    {"AccountHub.add_account", "(self, name: str = '') -> app._records.NewAccount",
     "Adds an empty account slot (written to the configuration first): {\"account_id\", \"name\"}. Raises "
     "RuntimeError while another program runs the shop."},
    {"AccountHub.remove_account", "(self, account_id: str) -> None",
     "Stops and removes the slot and its configuration entry. Raises RuntimeError while another program runs "
     "the shop."},
    {"AccountHub.get_account", "(self, account_id: str) -> AccountContext | None",
     "The slot of that id, or None."},
    {"AccountHub.get_or_default", "(self, account_id: str = '') -> AccountContext | None",
     "The slot of that id, else the first slot, else None."},
    {"AccountHub.list_accounts", "(self) -> list[app._records.AccountStatus]", "The status of every slot, in order."},
    {"AccountHub.start_account", "(self, account_id: str) -> None", "Starts that slot (when it has a cookie)."},
    {"AccountHub.stop_account", "(self, account_id: str) -> None", "Suspends that slot."},
    {"AccountHub.restart_account", "(self, account_id: str) -> None", "Restarts that slot (when it has a cookie)."},
    {"AccountHub.start_all", "(self) -> None", "Starts every slot that has a cookie."},
    {"AccountHub.stop_all", "(self) -> None", "Suspends every slot."},
    {"AccountHub.update_cookie", "(self, account_id: str, cookie: str, name: str = '') -> str",
     "Writes back the cookies of a completed login, merges duplicate slots of the same user, (re)starts the "
     "slot and calls on_cookie_updated; the user id (cookie unb), \"\" when none. Raises LookupError naming "
     "the slot when nothing was stored (no entry carries the id, or the slot was removed or merged away "
     "meanwhile), RuntimeError while another program runs the shop."},
    {"AccountHub.persist_cookie", "(self, account_id: str, cookie: str) -> bool",
     "Stores a renewed cookie in the entry and the running slot without reconnecting; True when written. "
     "Raises RuntimeError while another program runs the shop."},
    {"AccountHub.aggregate_state", "(self) -> app._records.AggregateState", "The status of all accounts folded into one record."},
    {"AccountHub.__repr__", "(self) -> str", "Names the hub by its slot count and how many run."},
};

}  // namespace

// Gives the two classes their repr and then applies the descriptions to the module. It works on a
// module whose classes and functions are already bound, because the table refers to them by name.
// Calling it before bind_context and bind_hub have added their members would leave the entries for
// those members with nothing to describe.
void describe_module(pybind11::module_& m) {
    // The class name passed here has to match the one used for the class in the module and in the
    // table. The text is built from the same three fields as the repr in bind_context.cpp, so a
    // field added to one belongs in the other; the cookie is to appear in neither.
    define_repr<hub::AccountContext>(m, "AccountContext", [](const hub::AccountContext& c) {
        return "account_id=" + repr_text(c.account_id()) + " name=" + repr_text(c.name()) +
               " running=" + repr_bool(c.running());
    });
    // Counts instead of listing the slots, which keeps the text short however many accounts there
    // are and shows no account id or name.
    define_repr<hub::AccountHub>(m, "AccountHub", [](const hub::AccountHub& h) {
        std::size_t running = 0;
        // Both numbers come from this one snapshot, so the running count cannot exceed the account
        // count even if slots are added or removed meanwhile. The shared pointers in it keep each
        // context alive through the loop after a removal from the hub.
        const auto contexts = h.contexts();
        // Counts contexts that were asked to run, not those connected: a slot started without a
        // usable login still adds one. The flags are read one after another, so a start or stop
        // during the loop may or may not be included.
        for (const auto& c : contexts) running += c->running() ? 1 : 0;
        // With three slots of which two were started, the result reads "accounts=3 running=2"; an
        // empty hub gives "accounts=0 running=0".
        return "accounts=" + std::to_string(contexts.size()) + " running=" + std::to_string(running);
    });
    // Comes last because the table also has entries for the __repr__ of both classes, which the
    // two calls above define.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
