#include "cardpool/card_recovery.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"

namespace sh::cardpool {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A quoted text starting at bytes[pos] == '"': its decoded value, with pos
// past the closing quote; nothing (pos at the end) when it is cut off.
std::optional<std::string> read_quoted(std::string_view bytes, size_t& pos) {
    const size_t start = pos++;
    while (pos < bytes.size() && bytes[pos] != '"') pos += bytes[pos] == '\\' ? 2 : 1;
    if (pos >= bytes.size()) {
        pos = bytes.size();
        return std::nullopt;
    }
    ++pos;
    const std::string_view token = bytes.substr(start, pos - start);
    try {
        const Json v = parse_json(std::string(token));
        if (v.is_string()) return v.get<std::string>();
    } catch (const std::exception&) {
    }
    return std::string(token.substr(1, token.size() - 2));
}

// A number, true, false or null starting at pos: its value, pos past it.
std::optional<Json> read_scalar(std::string_view bytes, size_t& pos) {
    const size_t start = pos;
    while (pos < bytes.size() && !is_space(bytes[pos]) && bytes[pos] != ',' && bytes[pos] != '}' && bytes[pos] != ']' &&
           bytes[pos] != '{' && bytes[pos] != '[' && bytes[pos] != '"')
        ++pos;
    if (pos == start) return std::nullopt;
    try {
        return parse_json(std::string(bytes.substr(start, pos - start)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Past a nested list or object starting at pos (strings respected); false
// when the bytes end before it does.
bool skip_nested(std::string_view bytes, size_t& pos) {
    int depth = 0;
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (c == '"') {
            if (!read_quoted(bytes, pos)) return false;
            continue;
        }
        ++pos;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
}

void skip_space(std::string_view bytes, size_t& pos) {
    while (pos < bytes.size() && is_space(bytes[pos])) ++pos;
}

// One sale object starting at '{': its readable members, and whether it
// ended at its own closing brace. A key only counts when it is a text. Stops
// where the bytes stop making sense (a torn last entry still gives its key).
struct SaleRead {
    Json sale = Json::object();
    bool closed = false;
};

SaleRead read_sale(std::string_view bytes, size_t& pos) {
    SaleRead out;
    Json& sale = out.sale;
    ++pos;
    while (pos < bytes.size()) {
        skip_space(bytes, pos);
        if (pos >= bytes.size()) break;
        const char c = bytes[pos];
        if (c == '}') {
            ++pos;
            out.closed = true;
            break;
        }
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c != '"') break;  // not a member name: the object is torn here
        const std::optional<std::string> name = read_quoted(bytes, pos);
        if (!name) break;
        skip_space(bytes, pos);
        if (pos >= bytes.size() || bytes[pos] != ':') break;
        ++pos;
        skip_space(bytes, pos);
        if (pos >= bytes.size()) break;
        if (bytes[pos] == '"') {
            if (const auto text = read_quoted(bytes, pos)) sale[*name] = *text;
            else break;
        } else if (bytes[pos] == '{' || bytes[pos] == '[') {
            if (!skip_nested(bytes, pos)) break;
        } else if (const auto scalar = read_scalar(bytes, pos)) {
            sale[*name] = *scalar;
        } else {
            break;
        }
    }
    return out;
}

// The position just inside the '[' of the top-level "used" member, if any.
std::optional<size_t> used_list_start(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes[pos] != '"') {
            ++pos;
            continue;
        }
        const std::optional<std::string> text = read_quoted(bytes, pos);
        if (!text || *text != "used") continue;
        size_t at = pos;
        skip_space(bytes, at);
        if (at >= bytes.size() || bytes[at] != ':') continue;
        ++at;
        skip_space(bytes, at);
        if (at < bytes.size() && bytes[at] == '[') return at + 1;
    }
    return std::nullopt;
}

// A text a save can write and the loader read again (a raw token may be
// neither; a lone surrogate is, as today's files hold them).
bool writable_text(const Json& v) {
    return v.is_string() && utf8_validate_surrogatepass(v.get_ref<const std::string&>());
}

Json valid_text_or_empty(const Json& sale, const char* name) {
    const auto it = sale.find(name);
    if (it == sale.end() || !writable_text(*it)) return "";
    return *it;
}

void add_sale(Json& used, const Json& sale) {
    const auto key = sale.find("key");
    if (key == sale.end() || !writable_text(*key)) return;
    Json entry = Json::object();
    entry["key"] = *key;
    entry["buyer"] = valid_text_or_empty(sale, "buyer");
    if (const auto ts = sale.find("ts"); ts != sale.end() && ts->is_number()) entry["ts"] = *ts;
    entry["order"] = valid_text_or_empty(sale, "order");
    used.push_back(std::move(entry));
}

void add_text(std::unordered_set<std::string>& out, std::string_view piece) {
    if (piece.find('\\') != std::string_view::npos) {
        try {
            const Json v = parse_json("\"" + std::string(piece) + "\"");
            if (v.is_string()) out.insert(v.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    out.emplace(piece);
}

}  // namespace

RecoveredSales recover_sales(std::string_view bytes) {
    RecoveredSales out;
    const std::optional<size_t> start = used_list_start(bytes);
    if (!start) return out;
    out.found_list = true;
    // Where the walk lost its way: it goes on at the next '{' after it, which
    // may open the next sale (a '{' inside a text may mislead it, so
    // whatever it then reads counts as damaged too).
    const auto broke = [&](size_t element_start, size_t& pos) {
        if (out.broken_at == std::string_view::npos) out.broken_at = element_start;
        pos = bytes.find('{', std::max(pos, element_start + 1));
        if (pos == std::string_view::npos) pos = bytes.size();
    };
    size_t pos = *start;
    while (pos < bytes.size()) {
        skip_space(bytes, pos);
        if (pos >= bytes.size()) break;
        const size_t at = pos;
        const char c = bytes[pos];
        if (c == ']') {
            out.complete = out.broken_at == std::string_view::npos;
            break;
        }
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c == '{') {
            const SaleRead read = read_sale(bytes, pos);
            add_sale(out.used, read.sale);
            if (!read.closed) broke(at, pos);
            continue;
        }
        // Something other than a sale: step over it as the list would.
        const bool stepped = c == '"'   ? read_quoted(bytes, pos).has_value()
                             : c == '[' ? skip_nested(bytes, pos)
                                        : read_scalar(bytes, pos).has_value();
        if (!stepped) broke(at, pos);
    }
    if (!out.complete && out.broken_at == std::string_view::npos) out.broken_at = pos;  // cut off
    return out;
}

std::unordered_set<std::string> quoted_texts(std::string_view bytes, size_t from) {
    std::unordered_set<std::string> out;
    size_t open = std::string_view::npos;
    for (size_t pos = from; pos < bytes.size(); ++pos) {
        if (bytes[pos] == '\\') {
            ++pos;  // the escaped byte neither opens nor closes
            continue;
        }
        if (bytes[pos] != '"') continue;
        if (open != std::string_view::npos) add_text(out, bytes.substr(open + 1, pos - open - 1));
        open = pos;
    }
    return out;
}

}  // namespace sh::cardpool
