/*
 * Finds the description in an item detail of unknown layout, and turns HTML into plain text.
 * extract_desc walks the nested records and lists with its own stack, keeps the longest text found
 * under a description key, and flattens and cuts just that one at the end. strip_html is
 * independent of it: it removes tags, decodes entities, then rebuilds the text line by line.
 */
#include "lister/describe.h"

#include <utility>
#include <vector>

#include "base/pyish.h"
#include "base/regex.h"
#include "base/utf8.h"
#include "item_plans/richtext.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

constexpr size_t kMaxNodes = 400;
constexpr int kMaxDepth = 4;
constexpr size_t kListElements = 50;
constexpr size_t kMaxDescChars = 5000;

// The key is trimmed and lowered but the table entry is not, so an entry of DESC_KEYS must itself
// be lower case and without outer blanks to match.
bool is_desc_key(std::string_view key) {
    const std::string k = py_lower(py_strip(key));
    for (std::string_view d : DESC_KEYS)
        if (k == d) return true;
    return false;
}

// One pass from left to right; inserted text is not searched again. `from` must not be empty, or
// the search would stay at one position forever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
        out.append(s, pos, hit - pos).append(to);
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Lines without their line ends: "a\r\nb\n" gives "a" and "b", with "\r\n" as one break and no
// empty line after the last one. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0, pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        const char32_t cp = utf8_next(text, pos);
        if (!py_line_boundary(cp)) continue;
        lines.push_back(text.substr(start, at - start));
        if (cp == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
        start = pos;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::string extract_desc(const Json& info) {
    std::string best;
    size_t best_len = 0;
    // The stack holds pointers into `info`, so nothing may change the detail during the walk.
    std::vector<std::pair<const Json*, int>> stack{{&info, 0}};
    size_t visited = 0;
    while (!stack.empty() && visited < kMaxNodes) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++visited;
        // A node that lies too deep is skipped but has already counted towards the 400.
        if (depth > kMaxDepth) continue;
        if (node->is_object()) {
            for (const auto& [key, value] : node->items()) {
                if (value.is_string()) {
                    if (!is_desc_key(key)) continue;
                    const auto& text = value.get_ref<const std::string&>();
                    // The comparison is strict, so of two candidates that measure the same the one
                    // met first stays.
                    if (utf8_length(py_strip(text)) > best_len) {
                        best = text;
                        best_len = utf8_length(best);
                    }
                } else if (value.is_object() || value.is_array()) {
                    stack.emplace_back(&value, depth + 1);
                }
            }
        } else if (node->is_array()) {
            size_t n = 0;
            for (const auto& element : *node) {
                // Every element counts towards the 50, also the plain texts, which are passed over
                // because they have no key to judge them by.
                if (n++ >= kListElements) break;
                if (element.is_object() || element.is_array()) stack.emplace_back(&element, depth + 1);
            }
        }
    }
    return std::string(utf8_prefix(plans::flatten_richtext(best), kMaxDescChars));
}

std::string strip_html(std::string_view text) {
    // Both patterns are compiled once, on the first call; the language makes that initialisation
    // thread-safe.
    static const Regex tag(HTML_TAG_PATTERN);
    static const Regex blanks(WS_PATTERN);
    std::string s;
    try {
        s = tag.replace_all(text, " ");
    } catch (const RegexMatchError&) {
        s = std::string(text);
    }
    // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" survives as the
    // visible text "<b>".
    replace_all(s, "&nbsp;", " ");
    replace_all(s, "&amp;", "&");
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    replace_all(s, "&quot;", "\"");
    std::string out;
    bool last_empty = false, first = true;
    for (std::string_view raw : split_lines(s)) {
        std::string line;
        try {
            line = blanks.replace_all(raw, " ");
        } catch (const RegexMatchError&) {
            line = std::string(raw);
        }
        const std::string_view trimmed = py_strip(line);
        // The lines "a", "", " ", "b" become "a", one empty line and "b": a line of blanks is
        // empty once trimmed.
        if (trimmed.empty() && last_empty) continue;
        last_empty = trimmed.empty();
        if (!first) out += '\n';
        out += trimmed;
        first = false;
    }
    return std::string(py_strip(out));
}

}  // namespace sh::lister
