#include "base/id_list.h"

#include <optional>

#include "base/pyish.h"
#include "base/regex.h"

namespace sh {

namespace {

const Regex& separator_re() {
    static const Regex re(kIdSeparatorPattern);
    return re;
}

struct Span {
    size_t start, end;
};

// Printable ASCII other than the comma and the semicolon never separates;
// these bytes separate for certain; every other byte is left to the pattern.
bool never_separates(unsigned char c) { return c > 0x20 && c < 0x7F && c != ',' && c != ';'; }
bool separates(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ',' || c == ';';
}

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

std::vector<std::string_view> split_id_list(std::string_view text) {
    std::vector<std::string_view> out;
    if (py_strip(text).empty()) return out;
    auto take = [&](std::string_view chunk) {
        if (!py_strip(chunk).empty()) out.push_back(chunk);
    };
    size_t pos = 0;
    while (pos <= text.size()) {
        const std::optional<Span> sep = next_separator(text, pos);
        if (!sep || sep->end == sep->start) break;
        take(text.substr(pos, sep->start - pos));
        pos = sep->end;
    }
    if (pos < text.size()) take(text.substr(pos));
    return out;
}

}  // namespace sh
