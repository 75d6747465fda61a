// The sold orders awaiting shipment: the list's rows, payment times, paid
// amounts and the payment-time window.
#include "shipper/order_resolution.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/record_fields.h"
#include "base/utf8.h"
#include "shipper/platform_ship.h"
#include "shipper/ship_config.h"

namespace sh::ship {

namespace {

// Turns the marketplace's answer about sold orders into rows awaiting shipment. sold_list fetches
// the answer, rejects one that is not an object or carries an error, and reads each row through
// small helpers that take a missing or wrongly typed member as empty, so one odd row does not
// spoil the rest. Payment times and amounts are parsed strictly, with nullopt or 0.0 for what
// cannot be read. A failed query is told in the result's why, next to the clock offset that
// belongs to the payment times.
const Json* member_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Lets lookups be chained without null checks. The reference points into obj or to the shared
// empty object, so obj must outlive it.
const Json& record_member(const Json& obj, const char* key) {
    static const Json kEmpty = Json::object();
    const Json* v = member_of(obj, key);
    return v && v->is_object() ? *v : kEmpty;
}

// Rounds to cents the way the host's round(x, 2) does: the exact binary
// value, ties to even.
double round_cents(double x) {
    // The largest double has 309 digits before the point, so 400 bytes hold every value. 1.005 is
    // stored slightly below its written value and becomes 1.00.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return std::strtod(buf, nullptr);
}

// The number reader of the amounts: the trimmed text form read as a plain
// decimal number, 0.0 for anything else.
double plain_number(const Json* v) {
    // A missing member takes the text "None", which does not parse and so ends as 0.0; infinities
    // and NaN are turned into 0.0 as well.
    const std::string text = !v ? "None" : v->is_string() ? v->get<std::string>() : lenient::host_text(*v);
    const auto x = py_float_from_text(py_strip(text));
    return x && std::isfinite(*x) ? *x : 0.0;
}

// One run of one or two ASCII digits at `pos`.
bool read_field(std::string_view s, size_t& pos, size_t max_digits, int& out) {
    // Stops at max_digits, which also keeps value from overflowing. "123" read with a limit of 2
    // gives 12 and leaves pos at the 3, where the caller's next separator check fails.
    size_t n = 0;
    int value = 0;
    while (pos < s.size() && n < max_digits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    out = value;
    return n > 0;
}

bool read_char(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// One or more white-space characters of the host's kind.
bool read_space(std::string_view s, size_t& pos) {
    const size_t start = pos;
    while (pos < s.size()) {
        // Decodes on a copy, so pos stays in front of the first character that is not white space.
        size_t next = pos;
        const char32_t cp = utf8_next(s, next);
        if (!py_isspace(cp)) break;
        pos = next;
    }
    return pos > start;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, as it indexes the table by m - 1. February has 28 days in 1900 and 29 in
// 2000.
int days_in(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

namespace {

constexpr std::tuple kPendingOrder{
    record::field("order_id", &PendingOrder::order_id), record::field("item_id", &PendingOrder::item_id),
    record::field("buyer_id", &PendingOrder::buyer_id), record::field("buyer_nick", &PendingOrder::buyer_nick),
    record::field("status", &PendingOrder::status),     record::field("pay_time", &PendingOrder::pay_time),
    record::field("pay_ts", &PendingOrder::pay_ts),     record::field("amount", &PendingOrder::amount),
};

}  // namespace

Json PendingOrder::to_json() const { return record::write(*this, kPendingOrder); }

// Reads a date and time as local time of this machine. The year needs exactly four digits and the
// other fields take one or two: "2024-3-5 9:07:00" is read, while "24-03-05 09:07:00" or text
// after the seconds gives nullopt.
std::optional<double> parse_order_time(const Json& s) {
    if (!lenient::is_present(s)) return std::nullopt;
    const std::string whole = s.is_string() ? s.get<std::string>() : lenient::host_text(s);
    const std::string_view t = py_strip(whole);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const size_t year_start = pos;
    if (!read_field(t, pos, 4, year) || pos - year_start != 4) return std::nullopt;
    if (!read_char(t, pos, '-') || !read_field(t, pos, 2, month) || !read_char(t, pos, '-') ||
        !read_field(t, pos, 2, day) || !read_space(t, pos) || !read_field(t, pos, 2, hour) || !read_char(t, pos, ':') ||
        !read_field(t, pos, 2, minute) || !read_char(t, pos, ':') || !read_field(t, pos, 2, second) || pos != t.size())
        return std::nullopt;
    // The month is tested before days_in is called, which keeps its table index in range. The
    // ranges must be checked here because mktime would quietly turn 31 April into 1 May.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // the platform decides daylight saving
    const std::time_t when = std::mktime(&tm);
    // mktime returns -1 both as its error and for the second before the epoch, so -1 is accepted
    // only for 31 December 1969.
    if (when == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    return static_cast<double>(when);
}

// Prefers the stated total and otherwise multiplies unit price by quantity: 9.9 with a buyNum of 3
// gives 29.70. A missing, unreadable or non-positive quantity counts as 1, and 0.0 means that no
// amount could be read.
double order_amount(const Json& price_vo) {
    if (!price_vo.is_object()) return 0.0;
    const double total = plain_number(member_of(price_vo, "totalPrice"));
    if (total > 0) return round_cents(total);
    const double unit = plain_number(member_of(price_vo, "auctionPrice"));
    std::int64_t quantity = 1;
    if (const Json* n = member_of(price_vo, "buyNum"); n && lenient::is_present(*n)) {
        if (const auto q = py_int_of(*n)) quantity = *q;
    }
    if (quantity < 1) quantity = 1;
    if (!(unit > 0)) return 0.0;
    const double amount = round_cents(unit * static_cast<double>(quantity));
    // A huge unit price times the quantity can overflow to infinity, which passes through the
    // rounding unchanged and is caught here.
    return std::isfinite(amount) ? amount : 0.0;
}

// Text that is only white space comes out empty, so such an order id makes sold_list skip the row.
std::string row_text(const Json* v) {
    if (!v || !lenient::is_present(*v)) return "";
    if (v->is_string()) return std::string(py_strip(v->get_ref<const std::string&>()));
    return std::string(py_strip(lenient::host_text(*v)));
}

OrderResolver::OrderResolver(ShipperLinks links, std::shared_ptr<ConfirmBook> book)
    : links_(std::move(links)), book_(std::move(book)) {}

// Turns minutes into seconds, so a setting of 30 gives 1800.0. No store and a failed read both
// give the constant's value.
double OrderResolver::ship_window_seconds() const {
    constexpr double fallback = SHIP_MATCH_WINDOW_MINUTES * 60.0;
    if (!links_.store) return fallback;
    try {
        return platform_confirm_window_minutes(links_.store->section("ship")) * 60.0;
    } catch (const std::exception&) {
        return fallback;  // a store that cannot be read: the window stays on
    }
}

// Drops why, so an empty result can mean no pending orders or a failed query; sold_list tells them
// apart.
std::vector<PendingOrder> OrderResolver::pending_orders() const { return sold_list().pending; }

SoldList OrderResolver::sold_list() const {
    SoldList out;
    const auto apis = links_.apis_now ? links_.apis_now() : nullptr;
    if (!apis) {
        log_warning("[平台发货] 没有可用的账号接口，无法查询订单");
        out.why = "没有可用的账号接口";
        return out;
    }
    const Json answer = apis->list_sold_orders(1, 50, "ALL");
    // The payment times are the marketplace's: its clock as this answer showed it.
    out.clock_offset = apis->gateway_clock_offset().value_or(0.0);
    if (!answer.is_object()) {
        log_warning("[平台发货] 订单列表返回结构异常");
        out.why = "订单列表返回结构异常";
        return out;
    }
    if (const Json* error = member_of(answer, "error"); error && lenient::is_present(*error)) {
        log_warning("[平台发货] 订单列表拉取失败: {}", lenient::host_text(*error));
        // The log keeps the whole error text; why gets only a shortened one.
        out.why = "订单列表拉取失败: " + std::string(utf8_prefix(lenient::host_text(*error), 120));
        return out;
    }
    const Json& module = record_member(answer, "module");
    const Json* items = member_of(module, "items");
    size_t listed = 0;
    if (items && items->is_array()) {
        for (const Json& element : *items) {
            if (!element.is_object()) continue;
            const Json& common = record_member(element, "commonData");
            const Json& buyer = record_member(element, "buyerInfoVO");
            PendingOrder row;
            row.order_id = row_text(member_of(common, "orderId"));
            if (row.order_id.empty()) continue;
            // Counts each row with an order id before the status filter, so the log line can set
            // the pending orders against the total.
            ++listed;
            row.status = row_text(member_of(common, "orderStatus"));
            if (row.status != PENDING_SHIP_STATUS) continue;
            row.item_id = row_text(member_of(common, "itemId"));
            row.buyer_id = row_text(member_of(buyer, "buyerId"));
            row.buyer_nick = row_text(member_of(buyer, "userNick"));
            row.pay_time = row_text(member_of(common, "paySuccessTime"));
            // A blank or unreadable time leaves pay_ts empty but keeps the row, with its text
            // still in pay_time.
            row.pay_ts = parse_order_time(Json(row.pay_time));
            row.amount = order_amount(record_member(element, "priceVO"));
            out.pending.push_back(std::move(row));
        }
    }
    log_info("[平台发货] 我卖出的共 {} 单，其中「{}」{} 单", listed, PENDING_SHIP_STATUS, out.pending.size());
    return out;
}

}  // namespace sh::ship
