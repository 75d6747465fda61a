#include "shipper/order_resolution.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pycoerce.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "shipper/platform_ship.h"
#include "shipper/ship_config.h"

namespace sh::ship {

namespace {

const Json* member_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json& record_member(const Json& obj, const char* key) {
    static const Json kEmpty = Json::object();
    const Json* v = member_of(obj, key);
    return v && v->is_object() ? *v : kEmpty;
}

// Rounds to cents the way the host's round(x, 2) does: the exact binary
// value, ties to even.
double round_cents(double x) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return std::strtod(buf, nullptr);
}

// The number reader of the amounts: the trimmed text form read as a plain
// decimal number, 0.0 for anything else.
double plain_number(const Json* v) {
    const std::string text = !v ? "None" : v->is_string() ? v->get<std::string>() : lenient::host_text(*v);
    const auto x = py_float_from_text(py_strip(text));
    return x && std::isfinite(*x) ? *x : 0.0;
}

// One run of one or two ASCII digits at `pos`.
bool read_field(std::string_view s, size_t& pos, size_t max_digits, int& out) {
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
        size_t next = pos;
        const char32_t cp = utf8_next(s, next);
        if (!py_isspace(cp)) break;
        pos = next;
    }
    return pos > start;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::string window_minutes_text(double window) { return fmt::format("{:.0f}", std::floor(window / 60.0)); }

}  // namespace

Json PendingOrder::to_json() const {
    Json row = Json::object();
    row["order_id"] = order_id;
    row["item_id"] = item_id;
    row["buyer_id"] = buyer_id;
    row["buyer_nick"] = buyer_nick;
    row["status"] = status;
    row["pay_time"] = pay_time;
    row["pay_ts"] = pay_ts ? Json(*pay_ts) : Json();
    row["amount"] = amount;
    return row;
}

std::optional<double> parse_order_time(const Json& s) {
    if (!lenient::is_present(s)) return std::nullopt;
    const std::string whole = s.is_string() ? s.get<std::string>() : lenient::host_text(s);
    const std::string_view t = py_strip(whole);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const size_t year_start = pos;
    if (!read_field(t, pos, 4, year) || pos - year_start != 4) return std::nullopt;
    if (!read_char(t, pos, '-') || !read_field(t, pos, 2, month) || !read_char(t, pos, '-') ||
        !read_field(t, pos, 2, day) || !read_space(t, pos) || !read_field(t, pos, 2, hour) ||
        !read_char(t, pos, ':') || !read_field(t, pos, 2, minute) || !read_char(t, pos, ':') ||
        !read_field(t, pos, 2, second) || pos != t.size())
        return std::nullopt;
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
    if (when == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return std::nullopt;
    return static_cast<double>(when);
}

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
    return std::isfinite(amount) ? amount : 0.0;
}

std::string row_text(const Json* v) {
    if (!v || !lenient::is_present(*v)) return "";
    if (v->is_string()) return std::string(py_strip(v->get_ref<const std::string&>()));
    return std::string(py_strip(lenient::host_text(*v)));
}

OrderResolver::OrderResolver(ShipperLinks links, std::shared_ptr<ConfirmBook> book)
    : links_(std::move(links)), book_(std::move(book)) {}

double OrderResolver::ship_window_seconds() const {
    constexpr double fallback = SHIP_MATCH_WINDOW_MINUTES * 60.0;
    if (!links_.store) return fallback;
    try {
        return platform_confirm_window_minutes(links_.store->section("ship")) * 60.0;
    } catch (const std::exception&) {
        return fallback;  // a store that cannot be read: the window stays on
    }
}

std::vector<PendingOrder> OrderResolver::pending_orders() const {
    std::string why;
    return pending_orders(why);
}

std::vector<PendingOrder> OrderResolver::pending_orders(std::string& why) const {
    why.clear();
    const auto apis = links_.apis_now ? links_.apis_now() : nullptr;
    if (!apis) {
        log_warning("[平台发货] 没有可用的账号接口，无法查询订单");
        why = "没有可用的账号接口";
        return {};
    }
    const Json answer = apis->list_sold_orders(1, 50, "ALL");
    if (!answer.is_object()) {
        log_warning("[平台发货] 订单列表返回结构异常");
        why = "订单列表返回结构异常";
        return {};
    }
    if (const Json* error = member_of(answer, "error"); error && lenient::is_present(*error)) {
        log_warning("[平台发货] 订单列表拉取失败: {}", lenient::host_text(*error));
        why = "订单列表拉取失败: " + std::string(utf8_prefix(lenient::host_text(*error), 120));
        return {};
    }
    const Json& module = record_member(answer, "module");
    const Json* items = member_of(module, "items");
    std::vector<PendingOrder> rows;
    if (items && items->is_array()) {
        for (const Json& element : *items) {
            if (!element.is_object()) continue;
            const Json& common = record_member(element, "commonData");
            const Json& buyer = record_member(element, "buyerInfoVO");
            PendingOrder row;
            row.order_id = row_text(member_of(common, "orderId"));
            if (row.order_id.empty()) continue;
            row.item_id = row_text(member_of(common, "itemId"));
            row.buyer_id = row_text(member_of(buyer, "buyerId"));
            row.buyer_nick = row_text(member_of(buyer, "userNick"));
            row.status = row_text(member_of(common, "orderStatus"));
            row.pay_time = row_text(member_of(common, "paySuccessTime"));
            row.pay_ts = parse_order_time(Json(row.pay_time));
            row.amount = order_amount(record_member(element, "priceVO"));
            rows.push_back(std::move(row));
        }
    }
    std::vector<PendingOrder> pending;
    for (auto& row : rows)
        if (row.status == PENDING_SHIP_STATUS) pending.push_back(row);
    log_info("[平台发货] 我卖出的共 {} 单，其中「{}」{} 单", rows.size(), PENDING_SHIP_STATUS, pending.size());
    return pending;
}

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep = ", ") {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
}

}  // namespace

Resolution OrderResolver::item_only(const std::string& user_id, const std::string& item_id, const std::string& label,
                                    const std::vector<const PendingOrder*>& candidates,
                                    const std::vector<PendingOrder>& pending, double now, double window,
                                    bool settled) const {
    const std::vector<PaidEntry> payments = links_.payments ? links_.payments() : std::vector<PaidEntry>{};
    auto confirmed_for = [&](const std::string& order_id) {
        if (std::string conversation = book_->confirmed_for(order_id); !conversation.empty()) return conversation;
        for (const PaidEntry& e : payments)
            if (e.order_id == order_id) return e.conversation;
        return book_->confirmed_or_in_flight(order_id) ? std::string("?") : std::string();
    };
    // When this payment's reminder was taken up: an order paid after that
    // is another buyer's, whose reminder may still be on its way.
    std::optional<double> reminded;
    for (const PaidEntry& e : payments)
        if (e.conversation == user_id) reminded = e.ts;
    std::vector<const PendingOrder*> open;
    for (const PendingOrder* row : candidates) {
        const std::string owner = confirmed_for(row->order_id);
        if (owner == user_id)
            return {"", std::string(RESOLVE_ALREADY_SHIPPED) + "按「" + label + "」匹配到的订单本程序已为这笔付款确认过",
                    std::nullopt};
        if (!owner.empty()) continue;
        if (reminded && row->pay_ts && *row->pay_ts > *reminded + kReminderClockSlack) continue;
        open.push_back(row);
    }
    // The list still shows an order confirmed for another payment: this
    // payment's own order is not listed yet.
    if (open.empty())
        return {"",
                "按「" + label + "」匹配到的订单都是本程序为其他付款确认过的（列表尚未刷新）或付款晚于这笔付款提醒，等这笔付款的订单同步",
                std::nullopt};
    if (window > 0) {
        std::vector<const PendingOrder*> recent;
        for (const PendingOrder* row : open)
            if (!row->pay_ts || std::fabs(now - *row->pay_ts) <= window) recent.push_back(row);
        if (recent.empty())
            return {"",
                    "按 ['" + label + "'] 都没匹配到待发货订单（按「" + label + "」匹配到的 " +
                        std::to_string(open.size()) + " 单付款时间都超过 " + window_minutes_text(window) +
                        " 分钟，不像刚付的这一单）",
                    std::nullopt};
        open = std::move(recent);
    }

    std::vector<std::string> doubts;
    size_t of_item = 0;
    for (const auto& row : pending)
        if (row.item_id == item_id) ++of_item;
    if (of_item > 1) doubts.push_back("该商品有 " + std::to_string(of_item) + " 单待发货");
    size_t unmatched = 0;
    for (const PaidEntry& e : payments)
        // A payment whose item was never identified may be this item's too.
        if (e.conversation != user_id && (e.item_id == item_id || e.item_id.empty()) && e.order_id.empty() &&
            (window <= 0 || std::fabs(now - e.ts) <= window))
            ++unmatched;
    if (unmatched) doubts.push_back("本程序还有 " + std::to_string(unmatched) + " 笔该商品的付款没对上订单");
    for (const PendingOrder* row : open) {
        if (row->buyer_id.empty()) continue;
        bool served = false;
        for (const PaidEntry& e : payments)
            served = served || (e.conversation != user_id && e.buyer_id == row->buyer_id);
        // This conversation's buyer is unknown to the client; a buyer it knows
        // chats in a conversation of their own.
        if (!served && links_.buyer_id) served = !links_.buyer_id(row->buyer_id, "").empty();
        if (served) doubts.push_back("订单 " + row->order_id + " 的买家是本程序在另一个会话服务过的");
    }
    if (!settled && doubts.empty()) doubts.push_back("别的付款提醒可能还没处理完，稍后再核对");

    std::vector<std::string> ids;
    for (const PendingOrder* row : open) ids.push_back(row->order_id);
    if (doubts.empty() && open.size() == 1) {
        const PendingOrder& row = *open.front();
        book_->set_last_resolved_order(row.to_json());
        std::string note = "按「" + label + "」唯一命中（付款时间 " + (row.pay_time.empty() ? "-" : row.pay_time);
        if (!row.buyer_nick.empty()) note += "，买家 " + row.buyer_nick;
        note += "）";
        return {row.order_id, std::move(note), row};
    }
    Resolution r{"",
                 "按「" + label + "」匹配到订单 " + joined(ids) + "，但买家 ID 未知，且" + joined(doubts, "、") +
                     "，不能认定是这笔付款的订单",
                 std::nullopt};
    r.candidates = std::move(ids);
    return r;
}

Resolution OrderResolver::resolve_order_id(const std::string& user_id, const std::string& item_id,
                                           const std::string& cid, bool settled) const {
    const std::string buyer = links_.buyer_id ? links_.buyer_id(user_id, cid) : "";
    std::string why;
    const std::vector<PendingOrder> pending = pending_orders(why);
    book_->set_last_resolved_order(std::nullopt);
    if (!why.empty()) {
        Resolution r{"", std::string("没能向闲鱼查询「我卖出的」订单（") + why + "）", std::nullopt};
        r.fetch_error = why;
        return r;
    }
    if (pending.empty())
        return {"", std::string("闲鱼「我卖出的」里没查到「") + PENDING_SHIP_STATUS + "」的订单", std::nullopt};

    struct Level {
        std::string label;
        std::vector<const PendingOrder*> candidates;
    };
    std::vector<Level> levels;
    if (!buyer.empty() && !item_id.empty()) {
        Level l{"买家 " + buyer + " + 商品 " + item_id, {}};
        for (const auto& row : pending)
            if (row.buyer_id == buyer && row.item_id == item_id) l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    if (!buyer.empty()) {
        Level l{"买家 " + buyer, {}};
        // A row of another item is not this payment's order.
        for (const auto& row : pending)
            if (row.buyer_id == buyer && (item_id.empty() || row.item_id.empty() || row.item_id == item_id))
                l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    if (!item_id.empty()) {
        Level l{"商品 " + item_id, {}};
        // Another buyer's order of the same item is not this payment's order.
        for (const auto& row : pending)
            if (row.item_id == item_id && (buyer.empty() || row.buyer_id.empty() || row.buyer_id == buyer))
                l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    if (levels.empty())
        return {"", "买家 ID 和商品 ID 都没能确定，待发货共 " + std::to_string(pending.size()) + " 单，不猜", std::nullopt};

    const double now = clock::wall();
    const double window = ship_window_seconds();
    Json tried = Json::array();
    std::string window_note;
    for (const Level& level : levels) {
        tried.push_back(level.label);
        if (level.candidates.empty()) continue;
        if (buyer.empty()) return item_only(user_id, item_id, level.label, level.candidates, pending, now, window, settled);
        std::vector<const PendingOrder*> open;
        for (const PendingOrder* row : level.candidates)
            if (!book_->confirmed_or_in_flight(row->order_id)) open.push_back(row);
        // Never down to a looser level once this one is all handled: a repeated
        // push must not confirm the buyer's other order.
        if (open.empty())
            return {"", std::string(RESOLVE_ALREADY_SHIPPED) + "按「" + level.label + "」匹配到的订单本程序已发过",
                    std::nullopt};
        if (window > 0) {
            std::vector<const PendingOrder*> recent;
            for (const PendingOrder* row : open)
                if (!row->pay_ts || std::fabs(now - *row->pay_ts) <= window) recent.push_back(row);
            if (recent.empty()) {
                window_note = "（按「" + level.label + "」匹配到的 " + std::to_string(open.size()) + " 单付款时间都超过 " +
                              window_minutes_text(window) + " 分钟，不像刚付的这一单）";
                continue;
            }
            open = std::move(recent);
        }
        if (open.size() == 1) {
            const PendingOrder& row = *open.front();
            book_->set_last_resolved_order(row.to_json());
            std::string note = "按「" + level.label + "」唯一命中（付款时间 " + (row.pay_time.empty() ? "-" : row.pay_time);
            if (!row.buyer_nick.empty()) note += "，买家 " + row.buyer_nick;
            note += "）";
            return {row.order_id, std::move(note), row};
        }
        return {"",
                "按「" + level.label + "」匹配到 " + std::to_string(open.size()) +
                    " 单待发货，无法确定是哪一单，为避免发错单已转为人工处理",
                std::nullopt};
    }
    size_t handled = 0;
    for (const auto& row : pending)
        if (book_->confirmed_or_in_flight(row.order_id)) ++handled;
    const std::string tail = !window_note.empty() ? window_note
                                                  : "（待发货 " + std::to_string(pending.size()) + " 单，其中本程序已处理 " +
                                                        std::to_string(handled) + " 单）";
    return {"", "按 " + py_repr(tried) + " 都没匹配到待发货订单" + tail, std::nullopt};
}

}  // namespace sh::ship
