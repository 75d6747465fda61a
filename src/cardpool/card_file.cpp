#include "cardpool/card_file.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json_indent.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "cardpool/card_recovery.h"
#include "cardpool/card_values.h"
#include "cardpool/kept_stock.h"
#include "cardpool/stock_lock.h"
#include "host/base_dir.h"

namespace sh::cardpool {

namespace fs = std::filesystem;

namespace {

Json empty_record(const std::string& safe_id) {
    Json d = Json::object();
    d["item_id"] = safe_id;
    d["keys"] = Json::array();
    d["used"] = Json::array();
    d["updated"] = 0.0;
    return d;
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// Inside a readable object a key that would ship as something else is not
// kept: only texts and whole numbers (as their digits) are keys; a `keys`
// that is no list at all leaves the file unreadable, since no entry of it can
// be trusted. Keys that repeat, or that the sent record already holds, would
// ship twice and are dropped too.
std::optional<Json> parse_card_text(const std::string& bytes, const std::string& safe_id, std::string& error,
                                    LoadDrops* drops) {
    try {
        bool surrogates = false;
        if (!utf8_validate_surrogatepass(bytes, &error, &surrogates)) return std::nullopt;
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            error = "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)";
            return std::nullopt;
        }
        Json d = parse_json(bytes);
        if (!d.is_object()) {
            error = "结构不是对象";
            return std::nullopt;
        }
        if (!d.contains("item_id")) d["item_id"] = safe_id;

        Json used = Json::array();
        for (Json& e : lenient::elements_of(d.contains("used") ? d["used"] : Json()))
            if (e.is_object()) used.push_back(std::move(e));
        d["used"] = std::move(used);

        const auto stored = d.find("keys");
        if (stored != d.end() && !stored->is_null() && !stored->is_array()) {
            error = std::string("keys 不是列表（") + py_type_name(*stored) + "）";
            return std::nullopt;
        }
        std::unordered_set<std::string> seen;
        for (const Json& u : d["used"]) {
            const auto k = u.find("key");
            seen.insert(k == u.end() ? std::string() : lenient::host_text(*k));
        }
        LoadDrops counted;
        Json keys = Json::array();
        Json unsendable = Json::array();
        if (stored != d.end() && stored->is_array()) {
            for (Json& e : *stored) {
                std::string text;
                if (e.is_string()) text = std::move(e.get_ref<std::string&>());
                else if (e.is_number_integer() || e.is_number_unsigned()) text = e.dump();
                else if (is_big_integer(e)) text = big_integer_text(e);
                else {
                    ++counted.not_keys;
                    continue;
                }
                if (py_strip(text).empty()) continue;
                if (!seen.insert(text).second) {
                    ++counted.repeated;
                    continue;
                }
                if (surrogates && !utf8_validate(text)) {
                    unsendable.push_back(std::move(text));
                    continue;
                }
                keys.push_back(std::move(text));
            }
        }
        d["keys"] = std::move(keys);

        if (!d.contains("updated")) d["updated"] = 0.0;
        if (!unsendable.empty()) {
            counted.unsendable = unsendable.size();
            Json& aside = d["unsendable_keys"];
            if (!aside.is_array()) aside = aside.is_null() ? Json::array() : Json::array({std::move(aside)});
            for (Json& k : unsendable) aside.push_back(std::move(k));
        }
        if (drops) *drops = counted;
        return d;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::string base_dir() { return host::base_dir_or_cwd(); }

std::string cards_dir() {
    if (std::optional<fs::path> held = held_stock_folder()) return (*held / "cards").string();
    const fs::path dir = fs::path(base_dir()) / "data" / "cards";
    files::ensure_directory(dir, /*owner_only=*/true);
    return dir.string();
}

std::string safe_item_id(const Json& item_id) {
    const std::string text = lenient::text_or_empty(item_id);
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (is_digit_char(utf8_next(text, pos))) out.append(text, start, pos - start);
    }
    return out;
}

std::string stock_lock_file() { return (fs::path(cards_dir()).parent_path() / "cards.lock").string(); }

std::string path_of(const Json& item_id) {
    return (fs::path(cards_dir()) / (safe_item_id(item_id) + ".json")).string();
}

std::string mask_key(const Json& key) {
    const std::u32string text = utf8_to_u32(lenient::text_or_empty(key));
    const size_t n = text.size();
    if (n <= 8) return std::string(n, '*');
    std::string out = u32_to_utf8(text.substr(0, 4));
    out.append(std::max<size_t>(n - 8, 3), '*');
    out += u32_to_utf8(text.substr(n - 4));
    return out;
}

Json load(const Json& item_id) {
    const std::string path = path_of(item_id);
    const std::string safe_id = safe_item_id(item_id);
    const std::optional<FileIdentity> before = identity_of(path);
    if (!before) {
        forget_kept(path);
        return empty_record(safe_id);
    }
    if (std::optional<Json> same = take_kept(path, *before)) return std::move(*same);

    std::string error;
    std::optional<Json> d;
    std::string bytes;
    LoadDrops drops;
    try {
        bytes = files::read_file(path);
        d = parse_card_text(bytes, safe_id, error, &drops);
    } catch (const fs::filesystem_error& e) {
        error = files::os_error_text(e);
    }
    if (d) {
        // Read whole from one unchanged file: it may be kept once given back.
        if (const std::optional<FileIdentity> after = identity_of(path); after && *after == *before)
            note_lent(path, *after);
        if (drops.not_keys > 0)
            log_warning("卡密库存文件 {} 中有 {} 条卡密既不是文本也不是整数，已忽略（其余卡密照常发货）", path,
                        drops.not_keys);
        if (drops.repeated > 0)
            log_warning("卡密库存文件 {} 中有 {} 条卡密重复或已经发出过，已忽略", path, drops.repeated);
        if (drops.unsendable > 0)
            log_warning(
                "卡密库存文件 {} 中有 {} 条卡密含有无法作为文本发出的字符（孤立的代理码位），已移出待发列表，"
                "留在 unsendable_keys 中不会发货（其余卡密照常发货）",
                path, drops.unsendable);
        return std::move(*d);
    }
    log_warning("卡密库存文件解析失败 {}: {}", path, error);
    Json fallback = empty_record(safe_id);
    fallback["corrupt"] = true;
    // The sales that can still be read go into the new record, so that a
    // restock of the same batch never puts a sold key back on sale.
    RecoveredSales sales = recover_sales(bytes);
    if (!sales.used.empty()) {
        log_warning("卡密库存文件 {} 已损坏，从中找回 {} 条已发记录{}", path, sales.used.size(),
                    sales.complete ? "" : "（已发列表有损坏，可能未能全部找回）");
        fallback["used"] = std::move(sales.used);
    }
    return fallback;
}

DamagedSales damaged_sales(const Json& item_id) {
    DamagedSales out;
    const fs::path path = path_of(item_id);
    const std::string aside_prefix = path.filename().string() + ".corrupt-";
    std::vector<fs::path> sources;
    if (is_regular_file(path.string())) sources.push_back(path);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec))
        if (entry.path().filename().string().starts_with(aside_prefix)) sources.push_back(entry.path());
    for (const fs::path& source : sources) {
        std::string bytes;
        try {
            bytes = files::read_file(source);
        } catch (const fs::filesystem_error&) {
            out.in_full = false;  // nothing of it can be told
            continue;
        }
        std::string error;
        if (source == path && parse_card_text(bytes, safe_item_id(item_id), error)) continue;  // readable now
        const RecoveredSales sales = recover_sales(bytes);
        if (sales.complete) continue;  // every sale went into the record
        out.in_full = false;
        for (std::string text : quoted_texts(bytes, sales.found_list ? sales.broken_at : 0))
            out.unsure_texts.insert(std::move(text));
    }
    return out;
}

std::string card_file_text(const Json& d) { return dump_json_indented(d, 2, /*ascii=*/false, kPlatformNewline); }

namespace {

// One buffer for the text of every save: a large stock's text is written
// into memory already faulted in, not into a new allocation each time.
struct SaveBuffer {
    std::mutex mutex;
    std::string text;
};

SaveBuffer& save_buffer() {
    static SaveBuffer* buffer = new SaveBuffer();  // never destroyed: shippers may draw during exit
    return *buffer;
}

// Under the buffer's lock.
void write_card_file(const std::string& path, std::string& text) {
    files::WriteOptions options;
    options.owner_only = true;
    forget_kept(path);
    files::write_atomic(path, text, options);
    // A small stock's save must not keep a large one's buffer for good.
    if (text.capacity() > (std::size_t{64} << 20)) std::string().swap(text);
}

}  // namespace

void save(const Json& item_id, Json& d) {
    const std::string path = path_of(item_id);
    d["updated"] = clock::wall();
    SaveBuffer& buffer = save_buffer();
    std::lock_guard buffer_lock(buffer.mutex);
    std::string& text = buffer.text;
    text.clear();
    append_json_indented(text, d, 2, /*ascii=*/false, kPlatformNewline);

    // The fallback record of an unreadable file is about to replace it: keep
    // the damaged bytes, which may hold the only record of keys already sent.
    const auto corrupt = d.find("corrupt");
    if (corrupt != d.end() && lenient::is_present(*corrupt) && is_regular_file(path)) {
        std::string error;
        bool readable = false;
        try {
            readable = parse_card_text(files::read_file(path), safe_item_id(item_id), error).has_value();
        } catch (const fs::filesystem_error&) {
        }
        if (!readable) {
            const fs::path aside = files::set_aside_corrupt(path);
            log_warning("卡密库存文件无法读取，已另存为 {}", aside.string());
        }
    }
    write_card_file(path, text);
}

namespace {

// The `used` list's text grown by the sales appended since it was written.
UsedText extended_used_text(std::optional<UsedText> earlier, const Json& used) {
    UsedText out = earlier && earlier->count <= used.size() ? std::move(*earlier) : UsedText{"[", 0};
    for (size_t i = out.count; i < used.size(); ++i) {
        if (i > 0) out.text += ',';
        out.text += kPlatformNewline;
        out.text.append(4, ' ');
        append_json_indented_at(out.text, used[i], 2, 2, /*ascii=*/false, kPlatformNewline);
    }
    out.count = used.size();
    return out;
}

// The file's text as card_file_text writes it, in three pieces: `head` up to
// the `used` list, the list's kept text, and `tail` from its closing bracket
// on. The document's outer level is laid out here.
void card_text_around_used(std::string& head, std::string& tail, const Json& d, const UsedText& used) {
    std::string* out = &head;
    out->push_back('{');
    bool first = true;
    for (const auto& [name, value] : d.items()) {
        if (!first) out->push_back(',');
        first = false;
        *out += kPlatformNewline;
        *out += "  ";
        append_json_string(*out, name, /*ascii=*/false);
        *out += ": ";
        if (name != "used") {
            append_json_indented_at(*out, value, 1, 2, /*ascii=*/false, kPlatformNewline);
        } else if (used.count == 0) {
            *out += "[]";
        } else {
            out = &tail;  // the kept text goes between
            *out += kPlatformNewline;
            *out += "  ]";
        }
    }
    *out += kPlatformNewline;
    out->push_back('}');
}

}  // namespace

void save_and_keep(const Json& item_id, Json&& d) {
    const std::string path = path_of(item_id);
    std::optional<UsedText> earlier = take_lent_used_text(path);
    const auto corrupt = d.find("corrupt");
    const auto used = d.find("used");
    if ((corrupt != d.end() && lenient::is_present(*corrupt)) || used == d.end() || !used->is_array()) {
        save(item_id, d);  // the set-aside of a damaged file lives there
        if (const std::optional<FileIdentity> id = identity_of(path)) keep(path, *id, std::move(d));
        return;
    }
    d["updated"] = clock::wall();
    UsedText used_text = extended_used_text(std::move(earlier), d["used"]);
    {
        std::string head, tail;
        card_text_around_used(head, tail, d, used_text);
        const std::string_view kept = used_text.count == 0 ? std::string_view() : std::string_view(used_text.text);
        const std::string_view pieces[] = {head, kept, tail};
        files::WriteOptions options;
        options.owner_only = true;
        forget_kept(path);
        files::write_atomic(path, pieces, options);
    }
    // Our own write, now on the disk: the next load of it needs no parse.
    if (const std::optional<FileIdentity> id = identity_of(path)) keep(path, *id, std::move(d), std::move(used_text));
}

void give_back(const Json& item_id, Json&& d) { give_back_lent(path_of(item_id), std::move(d)); }

}  // namespace sh::cardpool
