// app.cardpool: the description of the module's public face (docstrings,
// signatures, stub types).
#include "py/api_table.h"

namespace sh::py {

namespace {

// The entry with the empty name describes the module as a whole; the others give a function's
// name, its signature and its text. Signatures and result shapes are written out by hand, so a
// changed default or result key has to be changed here too. The masking text leaves out one detail
// of mask_key: at least three stars stand in the middle, so a key of 9 characters shows as 11 (4 +
// 3 + 4), while one of 12 keeps its length (4 + 4 + 4).
constexpr ApiEntry kApi[] = {
    {"", "",
     "Card-key stock: one JSON file per item under the base directory's cards folder, changed all or nothing "
     "under one process-wide lock. Every function may be called from any thread; item ids are reduced to their "
     "digits."},
    {"cards_dir", "() -> str", "The card folder's path (created when missing)."},
    {"mask_key", "(key: object) -> str", "A key as shown to the user: longer than 8 characters its first and last 4 "
     "kept, else all stars."},
    {"stats", "(item_id: str | int, mask: bool = True, sample: int = 3, with_used: bool = True) -> app._records.CardStats",
     "The item's stock summary: {\"item_id\", \"left\", \"used\", \"total\", \"sample\", \"has_file\", \"empty\", "
     "\"corrupt\" (only when true), \"used_list\" (with with_used)}."},
    {"add", "(item_id: str | int, text: str) -> app._records.CardAdd",
     "Imports keys (one per line or comma-separated), skipping every key held before: {\"ok\", \"added\", \"dup\", "
     "...stats} or {\"ok\": False, \"error\"}."},
    {"pop", "(item_id: str | int, n: int = 1, buyer: str = '', order: str = '') -> app._records.CardPop",
     "Draws n keys for one delivery, all or nothing: {\"ok\": True, \"keys\", \"left\"} or {\"ok\": False, "
     "\"error\", \"left\", \"need\"}."},
    {"peek", "(item_id: str | int, n: int = 1) -> list[str]", "The next n keys, masked, without taking them."},
    {"clear", "(item_id: str | int, mode: str = 'unused') -> app._records.CardClear",
     "Empties the unsent keys (\"unused\"), the record of sent keys (\"used\") or deletes the stock (\"all\"): "
     "{\"ok\", \"mode\", ...stats}."},
    {"remove_used", "(item_id: str | int) -> app._records.CardClear", "clear(item_id, \"used\")."},
    {"overview", "(items: app._records.ItemIds | None = None) -> app._records.CardOverview",
     "Every stock in the card folder plus the items named: {\"dir\", \"items\": {item_id: stats}}."},
};

}  // namespace

// The table is private to this file and reaches the module only through this call, so describing
// another function means adding a row above.
void describe_module(pybind11::module_& m) { apply_api_table(m, kApi); }

}  // namespace sh::py
