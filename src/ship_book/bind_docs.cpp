// app.ship_book: the description of the module's public face (docstrings,
// signatures, stub types).
#include "py/api_table.h"

namespace sh::py {

namespace {

// Each row gives a name, its signature or type, and its docstring; the first row, with an empty
// name, describes the module itself. The same texts are passed to docs.value and docs.fn in
// module.cpp, so a changed signature, default or return shape has to be edited in both places.
// `_as_float` and `_ITEM_ID_RE`, which module.cpp also defines, have no row here. Adjacent string
// literals join into one field, so only the commas separate fields: dropping one would merge a
// signature with its docstring.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The shipping-mode ledger (ship.item_modes: which items the seller ships by hand or automatically) and the "
     "report of items that still need a shipping decision. Functions over the host's configuration store; any "
     "thread."},
    {"MODES", "tuple[str, ...]", "The modes set_mode takes: \"manual\", \"auto\" and \"\" (no declaration)."},
    {"MODE_AUTO", "str", "The mode of an item shipped automatically."},
    {"MODE_MANUAL", "str", "The mode of an item the seller ships by hand."},
    {"SOURCE_LABELS", "dict[str, str]", "Item source -> its display label."},
    {"valid_item_id", "(item_id: object) -> bool", "True when item_id is 6 to 20 digits."},
    {"ship_cfg", "(config_store: app._host.ConfigStore) -> dict[str, Any]",
     "The configuration's ship section, {} when the store fails to read it. Raises TypeError when config_store "
     "lacks section."},
    {"rule_item_ids", "(ship_cfg: dict[str, Any] | None) -> set[str]", "The item ids enabled shipping rules cover."},
    {"has_rule", "(ship_cfg: dict[str, Any] | None, item_id: object) -> bool",
     "True when an enabled shipping rule covers the item."},
    {"modes_of", "(ship_cfg: dict[str, Any] | None) -> dict[str, app._records.ItemModeEntry]",
     "The ledger: item id -> {\"mode\", \"title\", \"account_id\", \"note\", \"set_at\"}."},
    {"mode_of", "(ship_cfg: dict[str, Any] | None, item_id: object) -> str",
     "The item's declared mode: \"manual\", \"auto\" or \"\"."},
    {"set_mode",
     "(config_store: app._host.ConfigStore, item_id: str | int, mode: str, title: str = '', account_id: str = '', "
     "note: str = '') -> app._records.ModeSet",
     "Declares the item's mode (\"\" clears it) and writes the ledger: {\"item_id\", \"mode\", \"item_modes\"}. "
     "Raises ValueError for a bad id or mode."},
    {"collect_items", "(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> dict[str, "
     "app._records.ShipItem]",
     "The seller's local items and the lister's recently published ones, one record each, keyed by item id."},
    {"pending", "(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> app._records.PendingReport",
     "The items without a shipping rule: {\"count\", \"pending\", \"manual\", \"rule_item_ids\", \"total_items\"}."},
    {"pending_ids", "(config_store: app._host.ConfigStore, lister: app.lister.Lister | None = None) -> list[str]", "The item ids of "
     "pending()[\"pending\"]."},
};

}  // namespace

// Hands the rows to apply_api_table for the given module; the functions and values they describe
// are defined in module.cpp. The table is a namespace-scope constant, so its text stays valid
// after this call returns.
void describe_module(pybind11::module_& m) { apply_api_table(m, kApi); }

}  // namespace sh::py
