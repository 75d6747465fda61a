#include "cardpool/card_file.h"

#include <filesystem>
#include <optional>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json_indent.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "cardpool/card_values.h"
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

// Inside a readable object wrong types are absorbed: keys become their text
// form, blank keys and non-object sale entries are dropped.
std::optional<Json> parse_card_text(const std::string& bytes, const std::string& safe_id, std::string& error) {
    try {
        if (!utf8_validate(bytes, &error)) return std::nullopt;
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

        Json keys = Json::array();
        for (const Json& e : lenient::elements_of(d.contains("keys") ? d["keys"] : Json())) {
            std::string text = py_str(e);
            if (!py_strip(text).empty()) keys.push_back(std::move(text));
        }
        d["keys"] = std::move(keys);

        Json used = Json::array();
        for (Json& e : lenient::elements_of(d.contains("used") ? d["used"] : Json()))
            if (e.is_object()) used.push_back(std::move(e));
        d["used"] = std::move(used);

        if (!d.contains("updated")) d["updated"] = 0.0;
        return d;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::string base_dir() { return host::base_dir_or_cwd(); }

std::string cards_dir() {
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

std::string path_of(const Json& item_id) { return (fs::path(cards_dir()) / (safe_item_id(item_id) + ".json")).string(); }

std::string mask_key(const Json& key) {
    const std::u32string text = utf8_to_u32(lenient::text_or_empty(key));
    const size_t n = text.size();
    if (n <= 8) return std::string(n, '*');
    std::string out = u32_to_utf8(text.substr(0, 4));
    out.append(std::max<size_t>(n - 8, 3), '*');
    out += u32_to_utf8(text.substr(n - 4));
    return out;
}

Json load(const Json& item_id) { return load_at(path_of(item_id), safe_item_id(item_id)); }

Json load_at(const std::string& path, const std::string& safe_id) {
    if (!is_regular_file(path)) return empty_record(safe_id);

    std::string error;
    std::optional<Json> d;
    try {
        d = parse_card_text(files::read_file(path), safe_id, error);
    } catch (const fs::filesystem_error& e) {
        error = files::os_error_text(e);
    }
    if (d) return std::move(*d);
    log_warning("卡密库存文件解析失败 {}: {}", path, error);
    Json fallback = empty_record(safe_id);
    fallback["corrupt"] = true;
    return fallback;
}

std::string card_file_text(const Json& d) { return dump_json_indented(d, 2, /*ascii=*/false, kPlatformNewline); }

void save(const Json& item_id, Json& d) { save_at(path_of(item_id), safe_item_id(item_id), d); }

void save_at(const std::string& path, const std::string& safe_id, Json& d) {
    d["updated"] = clock::wall();
    const std::string text = card_file_text(d);

    // The fallback record of an unreadable file is about to replace it: keep
    // the damaged bytes, which may hold the only record of keys already sent.
    const auto corrupt = d.find("corrupt");
    if (corrupt != d.end() && py_truthy(*corrupt) && is_regular_file(path)) {
        std::string error;
        bool readable = false;
        try {
            readable = parse_card_text(files::read_file(path), safe_id, error).has_value();
        } catch (const fs::filesystem_error&) {
        }
        if (!readable) {
            const fs::path aside = files::set_aside_corrupt(path);
            log_warning("卡密库存文件无法读取，已另存为 {}", aside.string());
        }
    }
    files::WriteOptions options;
    options.owner_only = true;
    files::write_atomic(path, text, options);
}

}  // namespace sh::cardpool
