/*
 * Reads JSON text into Json values by recursive descent and writes them back by a recursive walk,
 * carrying integers beyond 64 bits as tagged binary values that hold their digits. parse_json
 * builds a Reader for one text; its cursor moves through the borrowed view while read_value picks
 * a reader by the first character, and the object and array readers call it again for what they
 * contain. dump_json passes a single output string down through write_value, which adds keys,
 * strings and floats with the public append helpers. Both directions count depth as they recurse
 * and report failure by throwing JsonError, so a partial result is never returned.
 */
#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/pyish.h"
#include "base/utf8.h"

namespace sh {

// ---------------------------------------------------------- big integers --

Json big_integer(std::string_view text) {
    // The bytes are copied unchecked; the subtype alone tells this value from plain binary data.
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kBigIntegerSubtype);
}

bool is_big_integer(const Json& v) {
    // The type test comes first because get_binary() throws on any other kind of value.
    if (!v.is_binary()) return false;
    const auto& b = v.get_binary();
    return b.has_subtype() && b.subtype() == kBigIntegerSubtype;
}

std::string big_integer_text(const Json& v) {
    if (!is_big_integer(v)) return {};
    const auto& b = v.get_binary();
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------- reader --

namespace {

// The host's limit on the digits of an integer read from text.
constexpr size_t kMaxIntDigits = 4300;

// Good for one document, since the cursor is never reset. Each value reader starts with p_ on the
// first character of its value and leaves it just past the last; white space around a value is
// skipped by the caller.
class Reader {
public:
    Reader(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

    Json read_document() {
        skip_ws();
        Json v = read_value(0);
        skip_ws();
        // Only white space may follow the value: "1 2" fails here at offset 2.
        if (p_ != s_.size()) fail("Extra data");
        return v;
    }

private:
    // The position reported is a byte offset, so a two-byte character before it counts as two.
    [[noreturn]] void fail(const char* what) const { throw JsonError(fmt::format("{}: char {}", what, p_)); }

    void skip_ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }

    // On a mismatch p_ stays put, so the caller can still try another reading. Near the end
    // substr() yields a shorter piece, which compares unequal without reading past the text.
    bool take(std::string_view word) {
        if (s_.substr(p_, word.size()) == word) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    // `depth` is the number of containers around this value, 0 for the document itself. In [[1]]
    // the inner array is read at depth 2; scalars add nothing.
    Json read_value(int depth) {
        if (p_ >= s_.size()) fail("Expecting value");
        const char c = s_[p_];
        switch (c) {
            case '{': return read_object(depth + 1);
            case '[': return read_array(depth + 1);
            case '"': return read_string();
            case 't':
                if (take("true")) return true;
                break;
            case 'f':
                if (take("false")) return false;
                break;
            case 'n':
                if (take("null")) return nullptr;
                break;
            case 'N':
                if (take("NaN")) return std::nan("");
                break;
            case 'I':
                if (take("Infinity")) return HUGE_VAL;
                break;
            case '-':
                // Tried before the number because both begin with a minus. A text such as "-Inf"
                // falls through to read_number, which fails for want of a digit.
                if (take("-Infinity")) return -HUGE_VAL;
                return read_number();
            default:
                if (c >= '0' && c <= '9') return read_number();
        }
        fail("Expecting value");
    }

    Json read_object(int depth) {
        if (depth > max_depth_) fail("Nesting too deep");
        ++p_;  // '{'
        Json obj = Json::object();
        skip_ws();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return obj;
        }
        for (;;) {
            skip_ws();
            // The empty object was handled before the loop, so a '}' here can only follow a comma:
            // {"a":1,} is refused.
            if (p_ >= s_.size() || s_[p_] != '"') fail("Expecting property name enclosed in double quotes");
            std::string key = read_string_raw();
            skip_ws();
            if (p_ >= s_.size() || s_[p_] != ':') fail("Expecting ':' delimiter");
            ++p_;
            skip_ws();
            // The ordered object finds a key by scanning its members, so each insertion costs more
            // as the object grows.
            obj[key] = read_value(depth);  // a repeated key keeps its place, takes the new value
            skip_ws();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == '}') {
                ++p_;
                return obj;
            }
            fail("Expecting ',' delimiter");
        }
    }

    Json read_array(int depth) {
        if (depth > max_depth_) fail("Nesting too deep");
        ++p_;  // '['
        Json arr = Json::array();
        skip_ws();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return arr;
        }
        for (;;) {
            skip_ws();
            // After a comma a value is required: in [1,] read_value meets ']' and fails.
            arr.push_back(read_value(depth));
            skip_ws();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == ']') {
                ++p_;
                return arr;
            }
            fail("Expecting ',' delimiter");
        }
    }

    Json read_string() { return read_string_raw(); }

    unsigned read_hex4() {
        if (p_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[p_ + i];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else fail("Invalid \\uXXXX escape");
        }
        p_ += 4;
        return v;
    }

    // Also used directly for member names, which need a plain string. Unescaped bytes are copied
    // as they stand, without checking that they form valid UTF-8.
    std::string read_string_raw() {
        ++p_;  // opening quote
        std::string out;
        for (;;) {
            if (p_ >= s_.size()) fail("Unterminated string");
            const char c = s_[p_];
            if (c == '"') {
                ++p_;
                return out;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
            // non-ASCII text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character");
            if (c != '\\') {
                out += c;
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= s_.size()) fail("Unterminated string");
            const char e = s_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = read_hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
                        const size_t save = p_;
                        p_ += 2;
                        const unsigned lo = read_hex4();
                        if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else p_ = save;
                    }
                    // A lone surrogate has no UTF-8 form: it stands as U+FFFD.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    append_utf8(out, cp);
                    break;
                }
                default: fail("Invalid \\escape");
            }
        }
    }

    // Takes the longest prefix that forms a number and leaves the rest for the caller to refuse:
    // "1.x" yields 1 and stops at the dot.
    Json read_number() {
        const size_t start = p_;
        if (s_[p_] == '-') ++p_;
        if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) fail("Expecting value");
        // A leading zero ends the integer part, so "012" reads as 0 and the caller then fails on
        // the "12".
        if (s_[p_] == '0') {
            ++p_;
        } else {
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        }
        bool is_float = false;
        if (p_ + 1 < s_.size() && s_[p_] == '.' && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
            is_float = true;
            ++p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            // Looks ahead with its own index; p_ moves only if the exponent has a digit, so "1e+"
            // is read as 1 with "e+" left over.
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
                is_float = true;
                while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') ++q;
                p_ = q;
            }
        }
        const std::string_view num = s_.substr(start, p_ - start);
        if (!is_float) {
            // Negative numbers are tried as signed and the others as unsigned, which together
            // cover both 64-bit ranges. Out of range, from_chars reports an error and control
            // falls through to the big integer below.
            if (num[0] == '-') {
                std::int64_t v;
                auto r = std::from_chars(num.data(), num.data() + num.size(), v);
                if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return v;
            } else {
                std::uint64_t v;
                auto r = std::from_chars(num.data(), num.data() + num.size(), v);
                if (r.ec == std::errc() && r.ptr == num.data() + num.size()) {
                    // Values that fit are stored signed, like the negative ones; only
                    // 9223372036854775808 to 18446744073709551615 stay unsigned.
                    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
                    return v;
                }
            }
        }
        if (!is_float) {
            // beyond 64 bits: the digits stand, as the host's int holds them
            if (num.size() - (num[0] == '-') > kMaxIntDigits)
                fail("Exceeds the limit (4300 digits) for integer string conversion");
            // The scan above has already ensured the form big_integer asks for: an optional minus,
            // then digits with no leading zero.
            return big_integer(num);
        }
        double d = 0;
        // from_chars leaves `d` untouched when out of range, for tiny magnitudes as well as huge
        // ones. strtod then settles which: 1e400 becomes infinity, 1e-400 becomes 0. It needs the
        // terminated copy because `num` is a view into the text.
        auto r = std::from_chars(num.data(), num.data() + num.size(), d);
        // Magnitudes beyond the double range are infinite, as the host reads them.
        if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(num).c_str(), nullptr);
        return d;
    }

    std::string_view s_;
    // Never passes s_.size(), which keeps every substr(p_, ...) from throwing.
    size_t p_ = 0;
    int max_depth_;
};

}  // namespace

// A limit of 0 still admits a bare scalar but refuses even "[]". The result owns its data, so
// `text` may go once this returns.
Json parse_json(std::string_view text, int max_depth) { return Reader(text, max_depth).read_document(); }

// ---------------------------------------------------------------- writer --

namespace {
// Bytes that leave the plain copy: controls, the quote and the backslash, and
// in the ASCII form DEL and everything beyond.
constexpr std::array<bool, 256> make_escape_table(bool ascii) {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b == '"' || b == '\\' || (ascii && b >= 0x7F);
    return t;
}
// Both tables are built at compile time, so scanning for a byte to escape costs one lookup each.
constexpr auto kEscapeAscii = make_escape_table(true);
constexpr auto kEscapeRaw = make_escape_table(false);
}  // namespace

// Only the backslash touching the quote goes: two backslashes and a quote become one backslash and
// a quote. This undoes a single level of quote escaping and leaves sequences such as \n alone.
std::string unescape_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"')) out += text[i];
    return out;
}

// Appends the quoted form to whatever `out` already holds. In the raw form bytes from 0x80 up are
// not marked in the table, so multi-byte text is copied within the plain runs.
void append_json_string(std::string& out, std::string_view s, bool ascii) {
    static const char* hex = "0123456789abcdef";
    // Writes the low 16 bits only; a larger code point must be split into surrogates first.
    auto u_escape = [&](unsigned v) {
        out += "\\u";
        out += hex[(v >> 12) & 0xF];
        out += hex[(v >> 8) & 0xF];
        out += hex[(v >> 4) & 0xF];
        out += hex[v & 0xF];
    };
    out += '"';
    size_t pos = 0;
    while (pos < s.size()) {
        // Most text needs no escape: copy such runs whole.
        const auto& special = ascii ? kEscapeAscii : kEscapeRaw;
        size_t run = pos;
        while (run < s.size() && !special[static_cast<unsigned char>(s[run])]) ++run;
        if (run > pos) {
            out.append(s.data() + pos, run - pos);
            pos = run;
            if (pos >= s.size()) break;
        }
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || (ascii && c == 0x7F)) u_escape(c);
                    else out += static_cast<char>(c);
            }
            continue;
        }
        if (!ascii) {
            const size_t start = pos;
            utf8_next(s, pos);
            out.append(s.data() + start, pos - start);
            continue;
        }
        // Moves `pos` past the character it decodes, which is what carries the loop forward here.
        const char32_t cp = utf8_next(s, pos);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            u_escape(0xD800 + (v >> 10));
            u_escape(0xDC00 + (v & 0x3FF));
        } else {
            u_escape(cp);
        }
    }
    out += '"';
}

// The words for NaN and the infinities are those read_value accepts, so such values survive a
// round trip, though strict JSON has no form for them.
void append_json_float(std::string& out, double value) {
    if (std::isnan(value)) out += "NaN";
    else if (std::isinf(value)) out += value > 0 ? "Infinity" : "-Infinity";
    else out += py_float_repr(value);
}

namespace {

// The root is at depth 0 and each element or member one deeper, scalars included. A scalar inside
// 512 nested arrays is at depth 512 and still passes, so whatever parse_json reads under its
// default limit can be written.
void write_value(std::string& out, const Json& v, const JsonStyle& st, int depth) {
    if (depth > kMaxJsonDepth) throw JsonError("value nested too deeply to write");
    const char* item_sep = st.spaced ? ", " : ",";
    const char* key_sep = st.spaced ? ": " : ":";
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_json_float(out, v.get<double>()); break;
        case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>(), st.ascii); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += item_sep;
                first = false;
                write_value(out, e, st, depth + 1);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            // Pointers are sorted instead of the members: the value is const and so are the keys
            // in its pairs, and no member needs copying.
            std::vector<const std::pair<const std::string, Json>*> members;
            members.reserve(v.size());
            for (const auto& kv : v.get_ref<const Json::object_t&>()) members.push_back(&kv);
            // Keys compare byte by byte, so "Z" sorts before "a" and UTF-8 keys follow code point
            // order. The style is passed down, so nested objects are sorted too.
            if (st.sort_keys)
                std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
            bool first = true;
            for (const auto* kv : members) {
                if (!first) out += item_sep;
                first = false;
                append_json_string(out, kv->first, st.ascii);
                out += key_sep;
                write_value(out, kv->second, st, depth + 1);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary:
            // The digits go out without quotes, so they read back as a number and again become a
            // big integer.
            if (is_big_integer(v)) {
                out += big_integer_text(v);
                break;
            }
            throw JsonError("bytes are not JSON serializable");
        case Json::value_t::discarded: throw JsonError("discarded value");
    }
}

}  // namespace

// If write_value throws, the text built so far is dropped with `out`.
std::string dump_json(const Json& value, JsonStyle style) {
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

}  // namespace sh
