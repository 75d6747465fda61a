/*
 * Turns a JSON value into indented text in one recursive walk that writes into the caller's
 * string. The public functions lead to the same call: dump_json_indented begins with an empty
 * string, append_json_indented begins at level 0, and append_json_indented_at wraps the string in
 * a Sink and starts the walk. The walk opens a container, breaks the line before each entry, goes
 * one level deeper for its value and closes at the container's own level. While a Sink lives the
 * string is longer than its text, so its content is right only once the Sink is gone.
 */
#include "base/json_indent.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace sh {

namespace {

// Writes straight into the string's bytes, grown in large steps: the indented
// text of a large record (a card stock of many sales) is mostly short texts
// and punctuation, where appending piece by piece costs more than the bytes.
class Sink {
public:
    // Text already in the string stays in front. From here on n_ marks the end of the text, and
    // the bytes behind it are spare room.
    explicit Sink(std::string& s) : s_(s), n_(s.size()) { s_.resize(std::max(s_.capacity(), n_ + 4096)); }
    // Cuts off the spare room. This runs during a throw from write as well, so the string then
    // keeps whatever was written up to that point.
    ~Sink() { s_.resize(n_); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Makes k bytes available behind the text without counting them as text, which is left to
    // advance. The pointer holds only until the next call, since growing may move the bytes. With
    // 4096 bytes, 4000 of them used, and k = 200, the string grows to max(8192, 69736) = 69736.
    char* room(size_t k) {
        if (n_ + k > s_.size()) s_.resize(std::max(s_.size() * 2, n_ + k + 65536));
        return s_.data() + n_;
    }
    void advance(size_t k) { n_ += k; }
    void put(char c) {
        *room(1) = c;
        ++n_;
    }
    void put(std::string_view v) {
        std::memcpy(room(v.size()), v.data(), v.size());
        n_ += v.size();
    }

private:
    std::string& s_;
    size_t n_;
};

struct Layout {
    int indent;
    bool ascii;
    std::string_view newline;
};

void line_break(Sink& out, const Layout& l, int level) {
    // With indent 2, level 3 and a two-byte newline the break takes 2 + 6 = 8 bytes, requested at
    // once.
    const size_t spaces = static_cast<size_t>(l.indent) * static_cast<size_t>(level);
    char* p = out.room(l.newline.size() + spaces);
    std::memcpy(p, l.newline.data(), l.newline.size());
    std::memset(p + l.newline.size(), ' ', spaces);
    out.advance(l.newline.size() + spaces);
}

// A text that needs no escape and no UTF-8 check goes in whole; any other
// takes the one escaping writer, so both layouts escape alike.
void put_string(Sink& out, std::string_view s, bool ascii) {
    bool plain = true;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain) {
        char* p = out.room(s.size() + 2);
        p[0] = '"';
        std::memcpy(p + 1, s.data(), s.size());
        p[s.size() + 1] = '"';
        out.advance(s.size() + 2);
        return;
    }
    std::string escaped;
    append_json_string(escaped, s, ascii);
    out.put(escaped);
}

template <typename Int>
void put_int(Sink& out, Int v) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room and its error code needs no check.
    char* p = out.room(24);
    out.advance(static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p));
}

void write(Sink& out, const Json& v, const Layout& l, int level) {
    // The level includes the one the caller started from, so a value placed deep in a larger
    // document reaches the limit sooner. The check also bounds the recursion.
    if (level > kMaxJsonDepth) throw JsonError("value nested too deeply to write");
    switch (v.type()) {
        case Json::value_t::array: {
            if (v.empty()) {
                out.put("[]");
                return;
            }
            out.put('[');
            bool first = true;
            for (const auto& e : v) {
                // The comma comes before the line break, which puts it at the end of the previous
                // element's line and leaves none after the last element.
                if (!first) out.put(',');
                first = false;
                line_break(out, l, level + 1);
                write(out, e, l, level + 1);
            }
            line_break(out, l, level);
            out.put(']');
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out.put("{}");
                return;
            }
            out.put('{');
            bool first = true;
            for (const auto& [key, e] : v.items()) {
                if (!first) out.put(',');
                first = false;
                line_break(out, l, level + 1);
                put_string(out, key, l.ascii);
                out.put(": ");
                write(out, e, l, level + 1);
            }
            line_break(out, l, level);
            out.put('}');
            return;
        }
        case Json::value_t::string: put_string(out, v.get_ref<const std::string&>(), l.ascii); return;
        case Json::value_t::boolean:
            out.put(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
            return;
        case Json::value_t::null: out.put("null"); return;
        case Json::value_t::number_integer: put_int(out, v.get<std::int64_t>()); return;
        // Kept apart from the signed case because values above 9223372036854775807 do not fit in
        // int64_t.
        case Json::value_t::number_unsigned: put_int(out, v.get<std::uint64_t>()); return;
        case Json::value_t::number_float: {
            std::string text;
            append_json_float(text, v.get<double>());
            out.put(text);
            return;
        }
        default:
            // Scalars are laid out alike in every style.
            out.put(dump_json(v, JsonStyle{false, l.ascii, false}));
    }
}

}  // namespace

std::string dump_json_indented(const Json& value, int indent, bool ascii, std::string_view newline) {
    std::string out;
    append_json_indented(out, value, indent, ascii, newline);
    return out;
}

void append_json_indented(std::string& out, const Json& value, int indent, bool ascii, std::string_view newline) {
    append_json_indented_at(out, value, 0, indent, ascii, newline);
}

void append_json_indented_at(std::string& out, const Json& value, int level, int indent, bool ascii,
                             std::string_view newline) {
    // The first line gets no indent, as its place is the caller's matter. At level 1 with indent
    // 2, the member of {"a":1} stands behind 4 spaces and the closing brace behind 2.
    Sink sink(out);
    write(sink, value, Layout{indent, ascii, newline}, level);
}

}  // namespace sh
