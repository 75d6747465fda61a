#include "lister/item_ids.h"

#include <algorithm>
#include <optional>

#include "base/pyish.h"
#include "base/regex.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

const Regex& key_re() {
    static const Regex re(ID_KEY_PATTERN);
    return re;
}
const Regex& bare_re() {
    static const Regex re(ID_BARE_PATTERN);
    return re;
}
const Regex& separator_re() {
    static const Regex re(ID_SEPARATOR_PATTERN);
    return re;
}

std::string_view first_group(const Regex& re, std::string_view text) {
    try {
        if (auto m = re.search(text)) return m->group(1);
    } catch (const RegexMatchError&) {
        // these patterns cannot backtrack far; a refused search is no id
    }
    return {};
}

// The id as a view into `text`.
std::string_view id_in(std::string_view text) {
    const std::string_view t = py_strip(text);
    if (t.empty()) return {};
    // every key of a link ends in "=": a chunk without one is searched for a bare id alone
    if (t.find('=') != std::string_view::npos)
        if (std::string_view id = first_group(key_re(), t); !id.empty()) return id;
    // a chunk that is one bare id of ASCII digits is its own first match
    if (t.size() >= 8 && t.size() <= 20 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return t;
    return first_group(bare_re(), t);
}

struct Span {
    size_t start, end;
};

// Printable ASCII other than the comma and the semicolon never separates;
// these bytes separate for certain; every other byte is left to the pattern.
bool never_separates(unsigned char c) { return c > 0x20 && c < 0x7F && c != ',' && c != ';'; }
bool separates(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ',' || c == ';'; }

// The next run of separators at or after `pos`, where the pattern would find
// it: runs wholly of the bytes above are walked here, anything else is
// searched by the pattern from the first byte that is not plainly text.
std::optional<Span> next_separator(std::string_view text, size_t pos) {
    size_t start = pos;
    while (start < text.size() && never_separates(static_cast<unsigned char>(text[start]))) ++start;
    if (start == text.size()) return std::nullopt;
    size_t end = start;
    while (end < text.size() && separates(static_cast<unsigned char>(text[end]))) ++end;
    if (end > start && (end == text.size() || never_separates(static_cast<unsigned char>(text[end]))))
        return Span{start, end};
    try {
        if (auto m = separator_re().search(text, start)) return Span{m->start(), m->end()};
    } catch (const RegexMatchError&) {
    }
    return std::nullopt;
}

}  // namespace

std::string parse_item_id(std::string_view text) { return std::string(id_in(text)); }

std::vector<IdChunk> split_item_ids(std::string_view raw_text) {
    std::vector<IdChunk> out;
    if (py_strip(raw_text).empty()) return out;
    auto take = [&](std::string_view chunk) {
        if (!py_strip(chunk).empty()) out.push_back({chunk, id_in(chunk)});
    };
    size_t pos = 0;
    while (pos <= raw_text.size()) {
        const std::optional<Span> sep = next_separator(raw_text, pos);
        if (!sep || sep->end == sep->start) break;
        take(raw_text.substr(pos, sep->start - pos));
        pos = sep->end;
    }
    if (pos < raw_text.size()) take(raw_text.substr(pos));
    return out;
}

}  // namespace sh::lister
