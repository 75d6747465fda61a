/*
 * Applies the host's text rules to UTF-8 input: trimming, line splitting, case mapping, type names
 * and repr. The text loops decode with utf8_next, which moves the position it is given past the
 * character it returns, so a saved start and the new position bound that character's original
 * bytes. Line splitting trims through py_strip, and the strips share py_isspace. For repr,
 * append_repr walks the value recursively and appends to a single string, with append_repr_str
 * quoting both string values and object keys.
 */
#include "base/pyish.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sh {

bool py_line_boundary(char32_t cp) {
    switch (cp) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

std::vector<std::string> py_trimmed_lines(std::string_view text, char also_split) {
    std::vector<std::string> out;
    std::string line;
    auto flush = [&] {
        const std::string_view kept = py_strip(line);
        // The trimmed view points into `line`, so it is copied to the result before `line` is
        // cleared.
        if (!kept.empty()) out.emplace_back(kept);
        line.clear();
    };
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t cp = utf8_next(text, pos);
        if ((also_split != 0 && cp == static_cast<unsigned char>(also_split)) || py_line_boundary(cp)) {
            // Takes the LF together with its CR, so the pair ends one line.
            if (cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            flush();
        } else {
            line.append(text, start, pos - start);
        }
    }
    // The last line may have no line end after it; if the text did end with one, `line` is empty
    // here and nothing is added.
    flush();
    return out;
}

bool py_isspace(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // The default covers the run of spaces from U+2000 to U+200A.
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view py_lstrip(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves a copy, so when the loop breaks `pos` still marks the first character to
        // keep.
        size_t next = pos;
        if (!py_isspace(utf8_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view py_rstrip(std::string_view text) {
    // From the end, one character at a time. A byte that is no continuation
    // byte always starts a character, so the character ending at `end` starts
    // at the last such byte within four bytes; when that start does not decode
    // to exactly `end`, the last byte stands alone as U+FFFD, which is no space.
    size_t end = text.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!py_isspace(last)) break;
            --end;
            continue;
        }
        // U+3000, for example, is the bytes E3 80 80: `start` walks back over both 80 bytes to E3,
        // decoding from there ends exactly at `end`, and all three bytes are dropped together.
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t pos = start;
        const char32_t cp = utf8_next(text, pos);
        if (pos != end || !py_isspace(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

// The result is a view into the argument, with no copy made, so it must not outlive the caller's
// bytes.
std::string_view py_strip(std::string_view text) { return py_rstrip(py_lstrip(text)); }

namespace {

// Full Unicode case mapping through ICU, which works in UTF-16.
std::string map_case(std::string_view text, bool upper) {
    std::u16string src;
    src.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = utf8_next(text, pos);
        // A surrogate value on its own is no character, and two of them side by side would read as
        // a pair in UTF-16, so each is replaced by U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Splits the offset above 0x10000 into two halves of ten bits: U+1F600 leaves 0xF600,
            // which gives 0xD83D and 0xDE00.
            src += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            src += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            src += static_cast<char16_t>(cp);
        }
    }
    // Case mapping can lengthen a text, as when "ß" becomes "SS"; the 16 spare units let small
    // growth fit in the first call.
    std::u16string dst(src.size() + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    auto convert = upper ? u_strToUpper : u_strToLower;
    int32_t n = convert(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                        reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    // On overflow ICU returns the length it needs, so the second call gets a buffer of exactly
    // that size. The error code must be reset first, because ICU functions do nothing when handed
    // a failure code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<size_t>(n), u'\0');
        err = U_ZERO_ERROR;
        n = convert(reinterpret_cast<UChar*>(dst.data()), n, reinterpret_cast<const UChar*>(src.data()),
                    static_cast<int32_t>(src.size()), "", &err);
    }
    // A failed conversion gives the text back unchanged instead of raising an error.
    if (U_FAILURE(err)) return std::string(text);
    dst.resize(static_cast<size_t>(n));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < dst.size(); ++i) {
        char32_t cp = dst[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < dst.size()) {
            // Undoes the split made above: 0xD83D and 0xDE00 join to U+1F600, and the extra
            // increment skips the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (dst[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

std::string py_lower(std::string_view text) { return map_case(text, false); }
std::string py_upper(std::string_view text) { return map_case(text, true); }

const char* py_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "int";
        case Json::value_t::number_float: return "float";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        // Big integers are stored as binary values, so they have to be told apart from real bytes
        // here.
        case Json::value_t::binary: return is_big_integer(v) ? "int" : "bytes";
        default: return "object";
    }
}

namespace {

// The host's str.isprintable() for one character: everything but the
// "Other" and "Separator" categories, the plain space excepted.
bool py_isprintable(char32_t cp) {
    // The plain space is itself in the space separator category, so it must be accepted before the
    // switch rejects that category.
    if (cp == ' ') return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

void append_repr(std::string& out, const Json& v, int depth);

void append_repr_str(std::string& out, std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when the text holds a single quote and no double one: it's
    // becomes "it's". With both kinds present, single quotes are used and the inner single ones
    // get a backslash.
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        const char32_t cp = utf8_next(s, pos);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (py_isprintable(cp)) {
            // Copies the character's original bytes, so nothing is encoded again.
            out.append(s.data() + start, pos - start);
        } else if (cp < 0x100) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
    }
    out += quote;
}

void append_repr(std::string& out, const Json& v, int depth) {
    // Bounds the recursion: the outermost value has depth 0, and a value deeper than kMaxJsonDepth
    // is written as "..." without being looked into.
    if (depth > kMaxJsonDepth) {
        out += "...";
        return;
    }
    switch (v.type()) {
        case Json::value_t::null: out += "None"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        // Read as unsigned, since a value above the int64 maximum would come out wrong through the
        // signed case.
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += py_float_repr(v.get<double>()); break;
        case Json::value_t::string: append_repr_str(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                // The separator goes before each element but the first, so an empty array stays
                // "[]"; objects do the same below.
                if (!first) out += ", ";
                first = false;
                append_repr(out, e, depth + 1);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out += ", ";
                first = false;
                append_repr_str(out, k);
                out += ": ";
                append_repr(out, e, depth + 1);
            }
            out += '}';
            break;
        }
        case Json::value_t::binary: {
            // Must come before the bytes form: a big integer is written as its bare digits,
            // without the b prefix or quotes.
            if (is_big_integer(v)) {
                out += big_integer_text(v);
                break;
            }
            out += "b'";
            for (auto b : v.get_binary()) {
                if (b == '\\' || b == '\'') {
                    out += '\\';
                    out += static_cast<char>(b);
                } else if (b == '\t') out += "\\t";
                else if (b == '\n') out += "\\n";
                else if (b == '\r') out += "\\r";
                else if (b < 0x20 || b >= 0x7F) out += fmt::format("\\x{:02x}", static_cast<unsigned>(b));
                else out += static_cast<char>(b);
            }
            out += '\'';
            break;
        }
        default: break;
    }
}

}  // namespace

std::string py_repr_str(std::string_view text) {
    std::string out;
    append_repr_str(out, text);
    return out;
}

std::string py_repr(const Json& value) {
    std::string out;
    append_repr(out, value, 0);
    return out;
}

}  // namespace sh
