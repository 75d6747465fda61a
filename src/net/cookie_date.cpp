/*
 * Splits a date text into tokens and lets each token fill the first still empty slot it fits,
 * tried in the order time, day, month, year. Tokens that fit nothing, such as a weekday or "GMT",
 * are passed over. Once all four slots are filled and in range, the date becomes a day count and
 * then seconds. Thus "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777.
 */
#include "net/cookie_date.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace sh::net {

namespace {

// The colon, 0x3A, is left out so that "08:49:37" stays one token; the hyphen, 0x2D, is in, so
// "06-Nov-94" splits into three.
bool is_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads min..max leading digits followed by the end or a non-digit; the rest
// of the token is ignored, as the date grammar allows.
std::optional<int> leading_number(std::string_view token, size_t min, size_t max, size_t& used) {
    size_t n = 0;
    while (n < token.size() && is_digit(token[n])) ++n;
    // A longer run of digits is refused, not cut short: "1994" is no day with max 2 and so remains
    // for the year. Checking before the sum below also keeps value small, as callers ask for four
    // digits at most.
    if (n < min || n > max) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
    used = n;
    return value;
}

bool parse_time(std::string_view token, int& h, int& m, int& s) {
    size_t used = 0;
    auto a = leading_number(token, 1, 2, used);
    if (!a || used >= token.size() || token[used] != ':') return false;
    token.remove_prefix(used + 1);
    auto b = leading_number(token, 1, 2, used);
    if (!b || used >= token.size() || token[used] != ':') return false;
    token.remove_prefix(used + 1);
    auto c = leading_number(token, 1, 2, used);
    if (!c) return false;
    // The results are written after all three numbers are read, so a token that fails halfway,
    // like "08:49", leaves the caller's values alone.
    h = *a;
    m = *b;
    s = *c;
    return true;
}

int month_of(std::string_view token) {
    static constexpr std::array<const char*, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return 0;
    // Three letters decide, in any case: "November" and "NOV" both give 11.
    std::string head;
    for (size_t i = 0; i < 3; ++i) head += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (head == kMonths[i]) return static_cast<int>(i) + 1;
    return 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a year that starts on 1 March. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306,
    // so doe is 135080; 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }

    bool have_time = false, have_day = false, have_month = false, have_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    for (std::string_view token : tokens) {
        size_t used = 0;
        // The slot order matters: a two-digit number is taken as the day first, and as a year once
        // the day is known. In "06 Nov 94" the 06 becomes the day and 94 the year.
        if (!have_time && parse_time(token, hour, minute, second)) {
            have_time = true;
        } else if (auto d = leading_number(token, 1, 2, used); !have_day && d) {
            day = *d;
            have_day = true;
        } else if (int mo = month_of(token); !have_month && mo) {
            month = mo;
            have_month = true;
        } else if (auto y = leading_number(token, 2, 4, used); !have_year && y) {
            year = *y;
            have_year = true;
        }
    }
    // Two-digit years: 94 becomes 1994 and 21 becomes 2021. A result of this line is at least
    // 1970, so the next line leaves it alone.
    if (have_year && year >= 70 && year <= 99) year += 1900;
    if (have_year && year >= 0 && year <= 69) year += 2000;
    if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
    // The month needs no check, as month_of gives 1 to 12 when it matches, and the digit parser
    // yields no negative numbers.
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

}  // namespace sh::net
