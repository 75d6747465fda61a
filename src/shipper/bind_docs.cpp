// app.shipper: the description of the module's public face (docstrings,
// signatures, stub types) and the shipper's repr.
#include "py/api_table.h"
#include "shipper/shipper.h"

namespace sh::py {

namespace {

// Each row is a name, a type or signature, and a text. The row with the empty name describes the
// module, a dotted name belongs to a class, and the middle column is a parenthesised signature for
// a callable, a plain type for a value, and empty for the module and the class. Helpers with a
// single leading underscore, such as _dedupe or _render_vars, have no row. Several texts are also
// passed to docs.value and docs.fn where the names are bound, as for DELIVER_TYPES or
// on_order_event, so a change of wording or signature has to be made in both places.
constexpr ApiEntry kApi[] = {
    {"", "",
     "Automatic shipping of one account: trade reminders from the live client, de-duplication, identifying the "
     "item, the delivery content (texts, pictures, card keys, links, combos), the review hand-off and the "
     "platform's shipping confirmation with its deferred retries."},
    {"DELIVER_TYPES", "tuple[str, ...]", "The delivery types a shipping rule may carry."},
    {"DELIVER_TYPE_LABEL", "Mapping[str, str]", "Delivery type -> the label the admin interface shows."},
    {"DEFAULT_CARD_TEMPLATE", "str", "The card-key message template of a rule that has none."},
    {"PENDING_SHIP_STATUS", "str", "The order status of a sold order that awaits shipping."},
    {"SHIP_MATCH_WINDOW_MINUTES", "int",
     "Default of the largest distance between a candidate order's payment and now, in minutes."},
    {"RESOLVE_ALREADY_SHIPPED", "str", "Prefix of the resolution note when every candidate order is shipped already."},
    {"PLATFORM_SHIP_RETRY_INTERVAL", "int", "Seconds before each deferred try of the shipping confirmation."},
    {"PLATFORM_SHIP_RETRY_MAX", "int", "The number of deferred tries of the shipping confirmation."},
    {"PLATFORM_SHIP_DEFERRED", "str", "The confirmation's result when it left the order to the deferred tries."},
    {"cardpool", "module app.cardpool", "The card-key stock module the shipper draws from."},
    {"notifier_mod", "app._host.NotifierModule | None",
     "The host's notifier module as it stood when this module was imported, None when there was none then (a "
     "later one is not bound here; notices themselves look the module notifier up at each notice)."},
    {"Shipper", "",
     "The automatic shipper of one account. The live client calls on_order_event on its connection thread; "
     "the other methods may be called from any thread."},
    {"Shipper.__init__",
     "(self, config_store: app._host.ConfigStore, send_fn: app._host.SendText, runtime_state: app._host.RuntimeState | None) "
     "-> None",
     "A shipper over the host's configuration store, the text sender send_fn(cid, to_user_id, text) and the "
     "account's runtime state (None, or an object with update(**fields), add_order(...), user_nick and "
     "_account_id: the account this shipper serves, read at each use); no I/O. The account manager's "
     "shippers have their slot's id from it instead. Raises TypeError when config_store lacks section or "
     "send_fn cannot be called."},
    {"Shipper.store", "app._host.ConfigStore", "The host's configuration store."},
    {"Shipper.send", "app._host.SendText", "The text sender."},
    {"Shipper.state", "app._host.RuntimeState | None", "The account's runtime state."},
    {"Shipper.safety", "app._host.SafetyFilter | None", "The host's safety filter (settable; None: no black list, no exemption)."},
    {"Shipper.send_image_fn", "app._host.SendImage | None",
     "The picture sender send_image_fn(cid, to_user_id, image) (settable; None: picture deliveries fail; anything "
     "else that cannot be called raises TypeError)."},
    {"Shipper.attach_user_item_provider", "(self, provider: app._host.UserItemProvider | None) -> None",
     "provider(key) gives the item context of the buyer behind a user id or conversation id (the live client's "
     "get_user_item); only its \"item_id\" is read. None detaches; anything else that cannot be called raises "
     "TypeError."},
    {"Shipper.attach_buyer_provider", "(self, provider: app._host.BuyerProvider | None) -> None",
     "provider(key) gives the buyer user id behind a conversation (the live client's buyer_id_of). None "
     "detaches; anything else that cannot be called raises TypeError."},
    {"Shipper.on_order_event", "(self, reminder: str, user_id: str, cid: str | None, raw_text: str) -> None",
     "Handles one trade reminder (paid, trade success, ...); returns when its work (sends, waits, gateway calls) "
     "is done."},
    {"Shipper.deliver_type_of", "(rule: app._records.ShipRule) -> str", "A shipping rule's effective delivery type."},
    {"Shipper.test_rule", "(self, item_id: str | int) -> app._records.RuleTest",
     "A dry run of what shipping would deliver for the item: {\"matched\", \"rule\", \"content\", \"price\", "
     "\"deliver_type\", \"need_stock\", \"stock\", \"error\", ...}; sends nothing, draws no key."},
    {"Shipper.__repr__", "(self) -> str", "Names the account (id and label)."},
};

}  // namespace

// Binds none of the names in the table except the repr: the constants, the class methods and the
// rest come from the other binding functions, and this one adds their description. A row whose
// name has no matching binding would describe something that Python callers cannot use, so rows
// and bindings have to be added, renamed and removed together.
void describe_module(pybind11::module_& m) {
    // The type name is passed apart from the fields, so the lambda builds the field part alone. It
    // captures nothing and works from the shipper it is handed, which lets one function serve
    // every instance.
    define_repr<ship::Shipper>(m, "Shipper", [](const ship::Shipper& s) {
        // Both values are asked for at each repr and none is kept, so the text follows the account
        // as it stands at that moment. Each value goes through repr_text on its own before the
        // parts are joined; for an id a1 and a label Main the result is account_id= with the
        // repr_text of a1, a space, then label= with the repr_text of Main.
        return "account_id=" + repr_text(s.account_id()) + " label=" + repr_text(s.label());
    });
    // Comes after the repr is defined, since the last row of the table describes Shipper.__repr__.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
