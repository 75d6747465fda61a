/*
 * Turns a raw description into clean text by trying its possible forms in turn. A JSON tree yields
 * its text fragments, joined one per line; a quoted JSON string is unwrapped and tried again;
 * anything else is read as text and loses its HTML tags. Both endings go through the same tidying
 * and only then through the length cut, so the limit counts cleaned characters. That work is done
 * on code points instead of UTF-8 bytes, which keeps a cut from splitting an encoded character.
 */
#include "item_plans/richtext.h"

#include <exception>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "item_plans/clip.h"
#include "item_plans/html_unescape.h"

namespace sh::plans {

namespace {

bool zero_width(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

bool wide_space(char32_t c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Characters that run together into one space inside a line.
bool run_space(char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; }

std::u32string_view strip_u32(std::u32string_view s) {
    while (!s.empty() && py_isspace(s.front())) s.remove_prefix(1);
    while (!s.empty() && py_isspace(s.back())) s.remove_suffix(1);
    return s;
}

// Each tag becomes one space so that the words around it stay apart: "a<br>b" gives "a b". The
// position of the next closing bracket is carried along in gt, so a long run of opening brackets
// does not search the rest of the text again each time.
std::u32string strip_tags_u32(const std::u32string& s) {
    std::u32string out;
    out.reserve(s.size());
    size_t gt = s.find(U'>');  // the first '>' at or after the scan position
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c != U'<') {
            out += c;
            continue;
        }
        // Closing brackets that are plain text are copied without touching gt, so it may lie
        // behind the scan and must be moved on before it is used.
        if (gt != std::u32string::npos && gt <= i) gt = s.find(U'>', i + 1);
        if (gt == std::u32string::npos) {
            // No tag can close any more: the rest is text.
            out.append(s, i, std::u32string::npos);
            break;
        }
        const size_t inside = gt - i - 1;
        // An empty pair of brackets is text, 400 characters inside make a tag and 401 do not. In
        // the failing case only the opening bracket is copied, so a later one may still pair with
        // the same closing bracket.
        if (inside >= 1 && inside <= kMaxTagChars) {
            out += U' ';
            i = gt;
            gt = s.find(U'>', i + 1);
        } else {
            out += c;
        }
    }
    return out;
}

std::u32string tidy_u32(std::u32string s) {
    // CR LF and lone CR become LF.
    {
        std::u32string unified;
        unified.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == U'\r') {
                unified += U'\n';
                if (i + 1 < s.size() && s[i + 1] == U'\n') ++i;
            } else {
                unified += s[i];
            }
        }
        // Decoding comes before the two clean-up passes below, so that a no-break space or
        // zero-width character written as a reference is caught by them too.
        s = html_unescape(unified);
    }
    {
        size_t w = 0;
        for (char32_t c : s) {
            if (zero_width(c)) continue;
            // Compacts in place: w cannot overtake the character being read, so nothing unread is
            // overwritten.
            s[w++] = wide_space(c) ? U' ' : c;
        }
        s.resize(w);
    }

    std::u32string out;
    out.reserve(s.size());
    bool have_line = false;
    bool last_empty = false;
    auto emit_line = [&](std::u32string_view raw) {
        std::u32string line;
        line.reserve(raw.size());
        for (size_t i = 0; i < raw.size();) {
            if (run_space(raw[i])) {
                size_t j = i;
                while (j < raw.size() && run_space(raw[j])) ++j;
                // Only runs of two or more shrink. A single tab between words stays a tab, while a
                // space followed by a tab becomes one space.
                if (j - i >= 2) line += U' ';
                else line += raw[i];
                i = j;
            } else {
                line += raw[i++];
            }
        }
        const std::u32string_view kept = strip_u32(line);
        // Drops an empty line that follows an empty one, so three blank lines in a row leave one.
        // Lines holding only spaces count as empty because they are stripped first.
        if (kept.empty() && have_line && last_empty) return;
        if (have_line) out += U'\n';
        out += kept;
        have_line = true;
        last_empty = kept.empty();
    };
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!py_line_boundary(s[i])) continue;
        emit_line(std::u32string_view(s).substr(start, i - start));
        // Raw carriage returns were replaced at the top, so one found here came out of a decoded
        // reference. Paired with a line feed it is a single line end.
        if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    // A text that ends in a line boundary has start equal to its size here and gets no extra empty
    // line.
    if (start < s.size()) emit_line(std::u32string_view(s).substr(start));
    return std::u32string(strip_u32(out));
}

// The text sliced as s[:limit] would be.
std::string slice_prefix(const std::u32string& s, std::int64_t limit) {
    const auto size = static_cast<std::int64_t>(s.size());
    // With 10 characters, a limit of -3 keeps 7, and -12 would give -2 and is raised to 0.
    std::int64_t end = limit >= 0 ? std::min(limit, size) : std::max<std::int64_t>(0, size + limit);
    return u32_to_utf8(std::u32string_view(s).substr(0, static_cast<size_t>(end)));
}

void collect(const Json& node, std::vector<std::string>& out, std::int64_t depth, size_t held) {
    // The count is tested before adding, so with exactly 5000 fragments held one more still goes
    // in, and the walk stops at 5001. Depth starts at 0, which lets nodes at depth 10 through and
    // turns back those at 11.
    if (depth > kMaxNodeDepth || held + out.size() > kMaxFragments) return;
    switch (node.type()) {
        case Json::value_t::string: {
            const auto& s = node.get_ref<const std::string&>();
            if (!py_strip(s).empty()) out.push_back(s);
            return;
        }
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: out.push_back(lenient::host_text(node)); return;
        case Json::value_t::array:
            for (const auto& e : node) collect(e, out, depth + 1, held);
            return;
        case Json::value_t::object: {
            // A node's own text ends the visit, so its children are not read as well. The key
            // "content" is in both lists: a text under it is taken here, a list under it is walked
            // as children below.
            for (std::string_view key : kTextKeys) {
                const auto it = node.find(std::string(key));
                if (it != node.end() && it->is_string() && !py_strip(it->get_ref<const std::string&>()).empty()) {
                    out.push_back(it->get<std::string>());
                    return;
                }
            }
            // The first child key present decides, even if it yields nothing: with an empty
            // "children" beside a filled "items", the items are not visited.
            for (std::string_view key : kChildKeys) {
                const auto it = node.find(std::string(key));
                if (it != node.end()) {
                    collect(*it, out, depth + 1, held);
                    return;
                }
            }
            // Under unknown keys only containers are followed, so that loose values such as ids or
            // sizes do not end up in the description.
            for (const auto& [key, value] : node.items()) {
                if (value.is_array() || value.is_object()) collect(value, out, depth + 1, held);
            }
            return;
        }
        default: return;  // null and binary values hold no text
    }
}

// Needs a non-empty text, which the caller has checked. The brackets need not match in kind; this
// only spares the parser hopeless input.
bool opens_json_tree(std::string_view s) {
    return (s.front() == '[' || s.front() == '{') && (s.back() == ']' || s.back() == '}');
}

}  // namespace

void collect_text(const Json& node, std::vector<std::string>& out, std::int64_t depth, size_t held) {
    collect(node, out, depth, held);
}

std::string tidy(std::string_view s) {
    if (s.empty()) return {};
    return u32_to_utf8(tidy_u32(utf8_to_u32(s)));
}

std::string tidy_value(const Json& s) {
    if (!lenient::is_present(s)) return {};
    if (s.is_string()) return tidy(std::string_view(s.get_ref<const std::string&>()));
    return tidy(std::string_view(lenient::host_text(s)));
}

std::string flatten_richtext(std::string_view raw, std::int64_t limit) {
    // A JSON text stored inside a JSON string is unwrapped and the inner text
    // runs through the whole chain again; each round is shorter.
    std::string holder;
    std::string_view s = py_strip(raw);
    for (;;) {
        if (s.empty()) return {};
        // Counted in characters, not bytes. A longer text skips both JSON attempts and is read as
        // plain text or HTML.
        const bool parse_size = utf8_length(s) <= kMaxJsonChars;
        if (parse_size && opens_json_tree(s)) {
            try {
                const Json tree = parse_json(s);
                std::vector<std::string> fragments;
                collect(tree, fragments, 0, 0);
                std::string joined;
                for (size_t i = 0; i < fragments.size(); ++i) {
                    if (i) joined += '\n';
                    joined += fragments[i];
                }
                // A tree that parses but holds no text gives an empty result; the raw JSON is not
                // shown in its place.
                return slice_prefix(tidy_u32(utf8_to_u32(joined)), limit);
            } catch (const std::exception&) {
                // Not JSON after all: it is read as text below.
            }
        }
        // The size test keeps a lone quote mark from serving as both the opening and the closing
        // one.
        if (parse_size && s.size() >= 2 && s.front() == '"' && s.back() == '"') {
            try {
                Json inner = parse_json(s);
                if (inner.is_string()) {
                    std::string text = inner.get<std::string>();
                    if (!py_strip(text).empty() && text != s) {
                        // From the second round on, s points into holder, so the comparison with s
                        // must come before this move, and s must be set again before its next use.
                        holder = std::move(text);
                        s = py_strip(holder);
                        continue;
                    }
                }
            } catch (const std::exception&) {
            }
        }
        break;
    }
    std::u32string text = utf8_to_u32(s);
    // Tags go before tidy_u32 decodes references, so brackets that were written as references
    // survive as visible text.
    if (text.find(U'<') != std::u32string::npos && text.find(U'>') != std::u32string::npos) text = strip_tags_u32(text);
    return slice_prefix(tidy_u32(std::move(text)), limit);
}

std::string flatten_richtext_value(const Json& raw, std::int64_t limit) {
    // Only null is empty here. Unlike in tidy_value, a 0 goes on as its text form.
    if (raw.is_null()) return {};
    if (raw.is_string()) return flatten_richtext(std::string_view(raw.get_ref<const std::string&>()), limit);
    return flatten_richtext(std::string_view(lenient::host_text(raw)), limit);
}

}  // namespace sh::plans
