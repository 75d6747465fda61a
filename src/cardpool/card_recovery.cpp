#include "cardpool/card_recovery.h"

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
    while (pos < bytes.size() && !is_space(bytes[pos]) && bytes[pos] != ',' && bytes[pos] != '}' &&
           bytes[pos] != ']' && bytes[pos] != '{' && bytes[pos] != '[' && bytes[pos] != '"')
        ++pos;
    if (pos == start) return std::nullopt;
    try {
        return parse_json(std::string(bytes.substr(start, pos - start)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Past a nested list or object starting at pos (strings respected).
void skip_nested(std::string_view bytes, size_t& pos) {
    int depth = 0;
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (c == '"') {
            read_quoted(bytes, pos);
            continue;
        }
        ++pos;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return;
    }
}

void skip_space(std::string_view bytes, size_t& pos) {
    while (pos < bytes.size() && is_space(bytes[pos])) ++pos;
}

// One sale object starting at '{': its readable members; a key only counts
// when it is a text. Stops at the object's end or where the bytes stop
// making sense (a torn last entry still gives its key).
Json read_sale(std::string_view bytes, size_t& pos) {
    Json sale = Json::object();
    ++pos;
    while (pos < bytes.size()) {
        skip_space(bytes, pos);
        if (pos >= bytes.size()) break;
        const char c = bytes[pos];
        if (c == '}') {
            ++pos;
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
            skip_nested(bytes, pos);
        } else if (const auto scalar = read_scalar(bytes, pos)) {
            sale[*name] = *scalar;
        } else {
            break;
        }
    }
    return sale;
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

Json valid_text_or_empty(const Json& sale, const char* name) {
    const auto it = sale.find(name);
    if (it == sale.end() || !it->is_string() || !utf8_validate(it->get_ref<const std::string&>())) return "";
    return *it;
}

}  // namespace

RecoveredSales recover_sales(std::string_view bytes) {
    RecoveredSales out;
    const std::optional<size_t> start = used_list_start(bytes);
    if (!start) return out;
    out.found_list = true;
    size_t pos = *start;
    while (pos < bytes.size()) {
        skip_space(bytes, pos);
        if (pos >= bytes.size() || bytes[pos] == ']') break;
        if (bytes[pos] == ',') {
            ++pos;
            continue;
        }
        if (bytes[pos] != '{') {
            // Something other than a sale: step over it as the list would.
            if (bytes[pos] == '"') read_quoted(bytes, pos);
            else if (bytes[pos] == '[') skip_nested(bytes, pos);
            else if (!read_scalar(bytes, pos)) break;
            continue;
        }
        Json sale = read_sale(bytes, pos);
        const auto key = sale.find("key");
        // A key must be valid text to be written again (a raw token may not be).
        if (key == sale.end() || !key->is_string() || !utf8_validate(key->get_ref<const std::string&>())) continue;
        Json entry = Json::object();
        entry["key"] = *key;
        entry["buyer"] = valid_text_or_empty(sale, "buyer");
        if (const auto ts = sale.find("ts"); ts != sale.end() && ts->is_number()) entry["ts"] = *ts;
        entry["order"] = valid_text_or_empty(sale, "order");
        out.used.push_back(std::move(entry));
    }
    return out;
}

std::unordered_set<std::string> quoted_texts(std::string_view bytes) {
    std::unordered_set<std::string> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes[pos] != '"') {
            ++pos;
            continue;
        }
        if (auto text = read_quoted(bytes, pos)) out.insert(std::move(*text));
    }
    return out;
}

}  // namespace sh::cardpool
