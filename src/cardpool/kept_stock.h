#pragma once
// The record of a card file as this process last wrote or read it, kept so
// that the next draw does not parse the whole file again. It is handed out
// only while the file is provably the same one: same device, inode, size,
// and modification and change times to the nanosecond, compared under the
// stock's cross-process lock. Another process's save renames a new file in,
// which changes all of these; the times matter because an inode number alone
// may be reused.
//
// A record is lent, not copied (a large stock's record is costly to copy):
// take() hands it out and forgets it, and the caller puts it back with
// keep() when it is unchanged or has just been written. Internal to cardpool.
// Threads: callers hold the stock hold; a mutex of its own guards the map.
#include <sys/types.h>
#include <ctime>
#include <optional>
#include <string>

#include "base/json.h"

namespace sh::cardpool {

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileIdentity& other) const;
};

// The identity of a regular file; nothing when there is none at `path`.
std::optional<FileIdentity> identity_of(const std::string& path);

// The text of a record's `used` list as written, for its first `count`
// entries: "[" and those entries (two levels deep), without the closing
// bracket. A draw only appends sales, so the next save writes the new ones
// after this text instead of writing every old sale again.
struct UsedText {
    std::string text;
    size_t count = 0;
};

// The kept record of `path` when it was kept for exactly this identity; it
// is then out on loan for that identity (its used text stays behind).
std::optional<Json> take_kept(const std::string& path, const FileIdentity& id);
// A record just read from the file of this identity is out on loan too.
void note_lent(const std::string& path, const FileIdentity& id);
// An unchanged record back from its loan: kept when the file is still the one
// it was read from, else dropped.
void give_back_lent(const std::string& path, Json&& record);
// The used text of the record out on loan for `path`, while the file is
// still the one it was lent for; the loan ends.
std::optional<UsedText> take_lent_used_text(const std::string& path);
// A record just written to the file of this identity, with its used text.
void keep(const std::string& path, const FileIdentity& id, Json&& record, UsedText used = {});
void forget_kept(const std::string& path);

}  // namespace sh::cardpool
