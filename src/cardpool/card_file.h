#pragma once
// The card-key stock on disk: one JSON file per item under data/cards of the
// host's base directory, named by the item id's digits. A CardFile record
// holds `item_id`, `keys` (unsent, first out first), `used` (one CardUse per
// sent key: key, buyer, ts, order), `updated`, for a file that could not be
// read, `corrupt`, and for keys that can never be sent, `unsendable_keys`;
// fields the system does not know survive a save.
//
// Whoever changes a stock holds stock_lock() from the load to the end of the
// save; load and save take no lock of their own.
#include <optional>
#include <string>
#include <unordered_set>

#include "base/json.h"

namespace sh::cardpool {

// The host's base directory, or the current working directory when the host
// cannot say.
std::string base_dir();

// data/cards under the base directory, created (with missing parents) at every
// call, owner-only when this call creates it. Throws filesystem_error.
std::string cards_dir();

// The digits of an id's text form, in order (a false-like id has none). Only
// digits remain, so no id can name a path outside the cards folder.
std::string safe_item_id(const Json& item_id);

// The lock file every process takes around a change of any stock: beside
// the cards folder, so the folder holds stock files only. Creates the cards
// folder when missing.
std::string stock_lock_file();

// The item's card file; creates the cards folder when missing.
std::string path_of(const Json& item_id);

// Head and tail of a key for display: up to 8 characters all stars; longer
// keys keep 4 characters at each end around max(length - 8, 3) stars.
std::string mask_key(const Json& key);

// A new CardFile for the item: the file's record normalised leniently, a new
// empty record when there is no file, or an empty record marked `corrupt`
// (with a warning naming the file) when the file cannot be read. Keys never
// reach the log.
Json load(const Json& item_id);

// What the sales of a stock marked corrupt could not give back. Its damaged
// bytes are the unreadable card file itself and the files set aside from it;
// a source whose sale list could be walked to its end gave every sale into
// the record. From every other source, the texts that could not be read as
// sales (every one, without a readable list; from where the walk broke, with
// one) may be keys already sold: a restock skips them, and since a sale may
// hide where no text can be told apart, `in_full` tells the importer that a
// re-imported key may already be sold.
struct DamagedSales {
    std::unordered_set<std::string> unsure_texts;
    bool in_full = true;
};
DamagedSales damaged_sales(const Json& item_id);

// Stamps `updated` into `d` (even when the save then fails) and replaces the
// item's card file by `d` atomically and durably, owner-only. When `d` is the
// fallback of an unreadable file and that file is still unreadable, the file
// is first set aside as "<name>.corrupt-<epoch>", so the record of keys it
// held is not destroyed. Throws on any file-system failure; the card file then
// keeps its previous content.
void save(const Json& item_id, Json& d);

// What a load left out of a readable file's unsent keys: entries that are
// neither text nor a whole number, keys that repeat or were sent before, and
// keys that hold a lone surrogate (moved to `unsendable_keys`).
struct LoadDrops {
    size_t not_keys = 0;
    size_t repeated = 0;
    size_t unsendable = 0;
};

// save(), then the record is kept in memory (it is consumed), so that the
// next load of the unchanged file needs no parse. For the stock's own
// operations, which have no use for the record after its save. The record
// must be one that load gave under the same hold, whose `used` list was only
// appended to or emptied: the sales written before are not written anew.
void save_and_keep(const Json& item_id, Json&& d);

// Hands back a record that load gave and that the caller did not change, so
// that the next load of the unchanged file needs no parse. Under the same
// hold as the load.
void give_back(const Json& item_id, Json&& d);

// A card file's bytes as a CardFile, normalised as load does; nullopt with
// the reason in `error` when they cannot be read as one (a `keys` that is
// neither a list nor null included). Bytes that are not UTF-8 make a file
// unreadable, except the three of an encoded surrogate (as the host's
// "surrogatepass" reads them), which earlier builds wrote for a key the host
// handed over with a lone surrogate: a key holding one cannot reach a buyer
// as text, so it leaves `keys` for the list `unsendable_keys` (appended at
// the end of the record, or to that list when the file has one), where it
// stays on disk and is never drawn. Whole-number keys keep their digits
// within 64 bits; a larger integer, which the JSON reader can only give as a
// floating-point number, is dropped like any other non-key.
std::optional<Json> parse_card_text(const std::string& bytes, const std::string& safe_id, std::string& error,
                                    LoadDrops* drops = nullptr);

// The text of a CardFile as written to disk (two-space indent, non-ASCII as is).
std::string card_file_text(const Json& d);

}  // namespace sh::cardpool
