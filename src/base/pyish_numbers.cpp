#include "base/pyish.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace sh {

namespace {

// The host maps every white-space character to a space and every Unicode
// decimal digit to its ASCII digit before it parses a number; any other
// non-ASCII character (and NUL, and DEL) makes the text unparsable.
std::optional<std::string> to_ascii_number_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8_next(text, pos);
        if (cp == 0) return std::nullopt;
        if (cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (py_isspace(cp)) {
            out += ' ';
        } else if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) {
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The number readers strip only the ASCII white space (the six C ones).
bool c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string_view c_strip(std::string_view s) {
    while (!s.empty() && c_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && c_space(s.back())) s.remove_suffix(1);
    return s;
}

// Underscores are allowed only singly and between two digits; they are dropped.
std::optional<std::string> drop_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (i == 0 || !digit(s[i - 1]) || i + 1 >= s.size() || !digit(s[i + 1])) return std::nullopt;
            continue;
        }
        out += s[i];
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// [+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)?
bool decimal_float_syntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::int64_t saturate(bool negative, bool* saturated) {
    if (saturated) *saturated = true;
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

constexpr size_t kMaxIntDigits = 4300;  // the host's default int/str conversion limit

}  // namespace

namespace {

// The plain form most stored numbers have, [-]d+(.d+)?, read without a
// copy; nullopt for any other form (the general reader takes those).
// from_chars is correctly rounded, as strtod is.
std::optional<double> plain_decimal(std::string_view text) {
    if (text.empty() || text.size() > 40) return std::nullopt;
    size_t i = text.front() == '-' ? 1 : 0;
    const size_t digits_from = i;
    while (i < text.size() && digit(text[i])) ++i;
    if (i == digits_from) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction_from = ++i;
        while (i < text.size() && digit(text[i])) ++i;
        if (i == fraction_from) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double x = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return x;
}

}  // namespace

std::optional<double> py_float_from_text(std::string_view text) {
    if (const auto plain = plain_decimal(text)) return plain;
    const auto ascii = to_ascii_number_text(text);
    if (!ascii) return std::nullopt;
    const auto cleaned = drop_underscores(c_strip(*ascii));
    if (!cleaned || cleaned->empty()) return std::nullopt;
    std::string_view s = *cleaned;

    bool negative = false;
    std::string_view body = s;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    if (!decimal_float_syntax(s)) return std::nullopt;
    // strtod in the C locale is correctly rounded and gives ±HUGE_VAL on
    // overflow and the nearest subnormal or zero on underflow, as the host does.
    return strtod_l(cleaned->c_str(), nullptr, c_locale());
}

std::optional<std::int64_t> py_int_from_text(std::string_view text, bool* saturated) {
    if (saturated) *saturated = false;
    const std::optional<Json> whole = py_whole_from_text(text);
    if (!whole) return std::nullopt;
    if (whole->is_number_integer() && !whole->is_number_unsigned()) return whole->get<std::int64_t>();
    return saturate(whole_sign(*whole) < 0, saturated);  // beyond 64 bits (an unsigned one is above int64 too)
}

std::optional<std::int64_t> py_int_from_float(double x, bool* saturated) {
    if (saturated) *saturated = false;
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    // 2^63 is exact as a double; every double below it converts exactly.
    if (t >= 9223372036854775808.0) return saturate(false, saturated);
    if (t < -9223372036854775808.0) return saturate(true, saturated);
    return static_cast<std::int64_t>(t);
}

namespace {

// The whole number of a sign and decimal digits (leading zeros allowed).
Json whole_of_digits(bool negative, std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits == "0") return std::int64_t{0};
    std::uint64_t u = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        if (!negative) return u;
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return static_cast<std::int64_t>(0 - u);
    }
    return big_integer((negative ? "-" : "") + std::string(digits));
}

}  // namespace

std::optional<Json> py_whole_from_text(std::string_view text) {
    const auto ascii = to_ascii_number_text(text);
    if (!ascii) return std::nullopt;
    std::string_view s = c_strip(*ascii);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const auto digits = drop_underscores(s);
    if (!digits || digits->empty() || digits->size() > kMaxIntDigits) return std::nullopt;
    for (char c : *digits)
        if (!digit(c)) return std::nullopt;
    return whole_of_digits(negative, *digits);
}

std::optional<Json> py_whole_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return std::int64_t{v.get<bool>() ? 1 : 0};
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return v;
        case Json::value_t::number_float: {
            const double x = v.get<double>();
            if (!std::isfinite(x)) return std::nullopt;
            const double t = std::trunc(x);
            if (std::fabs(t) < 0x1p63) return static_cast<std::int64_t>(t);
            // every double this large is a whole number; fmt writes its exact digits
            const std::string text = fmt::format("{:.0f}", std::fabs(t));
            return whole_of_digits(t < 0, text);
        }
        case Json::value_t::string: return py_whole_from_text(v.get_ref<const std::string&>());
        case Json::value_t::binary:
            if (is_big_integer(v)) return v;
            return std::nullopt;
        default: return std::nullopt;
    }
}

int whole_sign(const Json& whole) {
    if (is_big_integer(whole)) return big_integer_text(whole).front() == '-' ? -1 : 1;
    if (whole.is_number_unsigned()) return whole.get<std::uint64_t>() > 0 ? 1 : 0;
    if (whole.is_number_integer()) {
        const auto n = whole.get<std::int64_t>();
        return (n > 0) - (n < 0);
    }
    return 0;
}

std::optional<std::int64_t> py_int_of(const Json& v, bool* saturated) {
    if (saturated) *saturated = false;
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return saturate(false, saturated);
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: return py_int_from_float(v.get<double>(), saturated);
        case Json::value_t::string: return py_int_from_text(v.get_ref<const std::string&>(), saturated);
        case Json::value_t::binary:
            if (!is_big_integer(v)) return std::nullopt;
            return saturate(big_integer_text(v).front() == '-', saturated);
        default: return std::nullopt;
    }
}

std::string py_percent_g(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // to_chars in general format is printf's %g in the C locale, whatever
    // locale the host process runs in.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

}  // namespace sh
