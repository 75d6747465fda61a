/*
 * Keeps up to eight parsed card records in memory, each with the identity of its file, so that a
 * draw can skip the parsing. Two maps keyed by path hold the state: by_path has the records at
 * rest, lent has the identity and used text of those handed out. take_kept on a match, or
 * note_lent, opens a loan; give_back_lent, take_lent_used_text, keep and forget_kept end it. One
 * mutex guards both maps and is not held while a file is examined.
 */
#include "cardpool/kept_stock.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

namespace sh::cardpool {

namespace {

// A few stocks are drawn from at a time; an item no longer drawn from should
// not hold its whole record in memory for good.
constexpr size_t kMaxKept = 8;

struct Kept {
    FileIdentity id;
    Json record;
    UsedText used;
};

struct Lent {
    FileIdentity id;
    UsedText used;
};

struct KeptStocks {
    std::mutex mutex;
    std::unordered_map<std::string, Kept> by_path;
    std::unordered_map<std::string, Lent> lent;
};

KeptStocks& kept() {
    static KeptStocks* stocks = new KeptStocks();  // never destroyed: shippers may draw during exit
    return *stocks;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return dev == other.dev && ino == other.ino && size == other.size && same_time(mtime, other.mtime) &&
           same_time(ctime, other.ctime);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

std::optional<Json> take_kept(const std::string& path, const FileIdentity& id) {
    KeptStocks& k = kept();
    std::lock_guard lk(k.mutex);
    const auto it = k.by_path.find(path);
    if (it == k.by_path.end()) return std::nullopt;
    std::optional<Json> out;
    // A record kept for another identity is stale: nothing is returned and the erase below drops
    // it, used text included. After a match the erase removes an entry whose contents were just
    // moved out.
    if (it->second.id == id) {
        out = std::move(it->second.record);
        k.lent[path] = Lent{id, std::move(it->second.used)};
    }
    k.by_path.erase(it);
    return out;
}

void note_lent(const std::string& path, const FileIdentity& id) {
    KeptStocks& k = kept();
    std::lock_guard lk(k.mutex);
    k.lent[path] = Lent{id, {}};
}

void give_back_lent(const std::string& path, Json&& record) {
    std::optional<Lent> lent;
    {
        KeptStocks& k = kept();
        std::lock_guard lk(k.mutex);
        const auto it = k.lent.find(path);
        if (it == k.lent.end()) return;
        lent = std::move(it->second);
        k.lent.erase(it);
    }
    const std::optional<FileIdentity> now = identity_of(path);
    // The block above must have ended by now, since keep locks the same mutex and that mutex is
    // not recursive.
    if (now && *now == lent->id) keep(path, *now, std::move(record), std::move(lent->used));
}

std::optional<UsedText> take_lent_used_text(const std::string& path) {
    std::optional<Lent> lent;
    {
        KeptStocks& k = kept();
        std::lock_guard lk(k.mutex);
        const auto it = k.lent.find(path);
        if (it == k.lent.end()) return std::nullopt;
        lent = std::move(it->second);
        k.lent.erase(it);
    }
    const std::optional<FileIdentity> now = identity_of(path);
    // A loan opened by note_lent has no text, so it yields nothing here, yet it has ended all the
    // same.
    if (!now || !(*now == lent->id) || lent->used.text.empty()) return std::nullopt;
    return std::move(lent->used);
}

void keep(const std::string& path, const FileIdentity& id, Json&& record, UsedText used) {
    KeptStocks& k = kept();
    std::lock_guard lk(k.mutex);
    k.lent.erase(path);
    // Only a new path needs room: a ninth one pushes out whichever entry the map lists first, not
    // the oldest, while writing one of the eight again evicts nothing.
    if (k.by_path.size() >= kMaxKept && !k.by_path.contains(path)) k.by_path.erase(k.by_path.begin());
    k.by_path[path] = Kept{id, std::move(record), std::move(used)};
}

void forget_kept(const std::string& path) {
    KeptStocks& k = kept();
    std::lock_guard lk(k.mutex);
    k.by_path.erase(path);
    k.lent.erase(path);
}

}  // namespace sh::cardpool
