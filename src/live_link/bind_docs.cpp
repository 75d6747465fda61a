// app.live_link: the description of the module's public face (docstrings,
// signatures, stub types) and the client's repr.
#include "live_link/bindings.h"
#include "py/api_table.h"

namespace sh::py {

namespace {

// Each row holds a name, a type or signature, and a text. The empty name stands for the module
// itself, a bare name for something at module level, and a dotted one for a member of the class.
// Rows for the module and the class leave the middle column empty, properties and constants give a
// type there, and methods a full signature beginning with self. Several texts also appear in the
// binding code beside the members, for example those of get_user_item and buyer_id_of, so a change
// of wording or signature belongs in both places. Underscore helpers such as _stop and _brief have
// no row.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The live messaging client of one account: the IM WebSocket connection with its token, sync and "
     "keep-alive, the dispatch of pushes (chat messages, trade reminders), buyer and item tracking, the "
     "automatic reply pipeline and the sending of texts and pictures."},
    {"WS_URL", "str", "The address of the IM WebSocket gateway."},
    {"UA", "str", "The browser User-Agent the connection presents."},
    {"NON_TEXT_MARKERS", "tuple[str, ...]", "Message texts that stand for a non-text message (picture, file, ...)."},
    {"DivuziDidova", "",
     "The live messaging client of one account, built without connecting. Its connection runs on the thread "
     "\"xianyu-ws\"; every method may be called from any thread."},
    {"DivuziDidova.__init__", "(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None, cookie: str = "
     "'') -> None",
     "A client over the host's configuration store and runtime state, with the account's cookie string. Raises "
     "TypeError when config_store lacks get, section or feature."},
    {"DivuziDidova.store", "app._host.ConfigStore", "The host's configuration store."},
    {"DivuziDidova.state", "app._host.RuntimeState | None", "The account's runtime state (the host's object)."},
    {"DivuziDidova.account_id", "str", "The account id the client serves (settable; \"\" for the default account)."},
    {"DivuziDidova.account_name", "str", "The account's display name (settable)."},
    {"DivuziDidova.reply_rules", "app.reply_rules.ReplyRules", "The client's reply rules and reply gate."},
    {"DivuziDidova.ai", "app._host.AIAgent", "The host's AI reply agent built for this client."},
    {"DivuziDidova.safety", "app._host.SafetyFilter", "The host's safety filter built for this client."},
    {"DivuziDidova.shipper", "app.shipper.Shipper | None",
     "The shipper that receives the trade reminders (settable; None when none)."},
    {"DivuziDidova.apis", "app.market_apis.MarketApis", "The account's marketplace API client."},
    {"DivuziDidova.myid", "str", "The account's marketplace user id (cookie unb)."},
    {"DivuziDidova.device_id", "str", "The device id the IM registration uses."},
    {"DivuziDidova.start", "(self) -> None",
     "Starts a new connection thread; callers use ensure_started, which checks for a running one."},
    {"DivuziDidova.ensure_started", "(self) -> None",
     "Starts or resumes the client unless it has no user id or its connection thread runs."},
    {"DivuziDidova.stop", "(self) -> None",
     "Stops the client: closes the connection, ends the thread at its next check. Does not wait."},
    {"DivuziDidova.apply_cookie", "(self, cookies_str: str) -> None",
     "Takes new login cookies and reconnects at once."},
    {"DivuziDidova.get_user_item", "(self, user_id: str, cid: str | None = None) -> app._records.ItemContext | None",
     "The item context of what the buyer (or conversation) asks about: item id, title, plan, description; None "
     "when the client knows no item for the buyer."},
    {"DivuziDidova.buyer_id_of", "(self, key: str) -> str",
     "The buyer user id behind a user id or conversation id, \"\" when unknown."},
    {"DivuziDidova.send_text", "(self, cid: str, to_user_id: str, text: str) -> None",
     "Sends a text into the conversation. Raises RuntimeError (\"连接尚未建立，无法发送消息\") before the first "
     "connection, and with \"（客户端已停止）\" after it after stop()."},
    {"DivuziDidova.send_image", "(self, cid: str, to_user_id: str, image: str) -> bool",
     "Sends a picture (an https link as is, a local file uploaded first); True once sent. Raises RuntimeError when "
     "it cannot be "
     "prepared or before the first connection."},
    {"DivuziDidova.upload_image", "(self, image: str) -> str",
     "The web address of a picture reference (uploading a local file), \"\" on failure."},
    {"DivuziDidova.resolve_image", "(self, image: str) -> str",
     "A local picture reference as an existing file path (looked up in the chat image folder), \"\" when none."},
    {"DivuziDidova.test_reply", "(self, text: str) -> app._records.ReplyTest",
     "A dry run of the global rules and default reply for an admin's sample text; sends nothing."},
    {"DivuziDidova.test_item_plan", "(self, item_id: str | int, text: str, with_ai: bool = False) -> app._records.ItemPlanTest",
     "A dry run of the item's reply chain for a sample text (with_ai: asks the AI agent too); sends nothing."},
    {"DivuziDidova.__repr__", "(self) -> str",
     "Names the account (id, name, user id) and whether the loop runs; never the cookie or the token."},
};

}  // namespace

// Adds the two things that concern the class as a whole, its repr and the table of descriptions.
// Both refer to names the module is expected to offer, so call it once the class and its members
// have been bound. A member added to the public face needs a row in the table as well as its
// binding.
void describe_module(pybind11::module_& m) {
    // The text is put together on each call from the client's current values, so running and
    // ever_connected can differ between two prints of the same client. Reprs tend to end up in
    // logs and tracebacks: keep the cookie and the token out of any field added here, as the
    // table's row for __repr__ promises.
    define_repr<live::DivuziDidova>(m, "DivuziDidova", [](const live::DivuziDidova& c) {
        return "account_id=" + repr_text(c.account_id()) + " account_name=" + repr_text(c.account_name()) +
               " myid=" + repr_text(c.myid()) + " running=" + repr_bool(c.loop_alive()) +
               " ever_connected=" + repr_bool(c.ever_connected());
    });
    // Comes after define_repr because the table also has a row for __repr__, which describes the
    // method defined just above.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
