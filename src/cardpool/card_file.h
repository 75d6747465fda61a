#pragma once
// The card-key stock on disk: one JSON file per item under data/cards of the
// host's base directory, named by the item id's digits. A CardFile record
// holds `item_id`, `keys` (unsent, first out first), `used` (one CardUse per
// sent key: key, buyer, ts, order), `updated` and, for a file that could not
// be read, `corrupt`; fields the system does not know survive a save.
//
// Whoever changes a stock holds stock_lock() from the load to the end of the
// save; load and save take no lock of their own.
#include <optional>
#include <string>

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
// load of the file at `path` (path_of the item, asked of the host before the
// stock lock is taken).
Json load_at(const std::string& path, const std::string& safe_id);

// Stamps `updated` into `d` (even when the save then fails) and replaces the
// item's card file by `d` atomically and durably, owner-only. When `d` is the
// fallback of an unreadable file and that file is still unreadable, the file
// is first set aside as "<name>.corrupt-<epoch>", so the record of keys it
// held is not destroyed. Throws on any file-system failure; the card file then
// keeps its previous content.
void save(const Json& item_id, Json& d);
// save to the file at `path` (see load_at).
void save_at(const std::string& path, const std::string& safe_id, Json& d);

// A card file's bytes as a CardFile, normalised as load does; nullopt with
// the reason in `error` when they cannot be read as one.
std::optional<Json> parse_card_text(const std::string& bytes, const std::string& safe_id, std::string& error);

// The text of a CardFile as written to disk (two-space indent, non-ASCII as is).
std::string card_file_text(const Json& d);

}  // namespace sh::cardpool
