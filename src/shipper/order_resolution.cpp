// The order resolution's ladder: from the most specific match (buyer and
// item) down to the item alone, one named step at a time.
#include "shipper/order_resolution.h"

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/pyish.h"
#include "shipper/platform_ship.h"

namespace sh::ship {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view sep = ", ") {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
}

std::vector<std::string> ids_of(const std::vector<const PendingOrder*>& rows) {
    std::vector<std::string> ids;
    for (const PendingOrder* row : rows) ids.push_back(row->order_id);
    return ids;
}

std::string window_minutes_text(double window) { return fmt::format("{:.0f}", std::floor(window / 60.0)); }

// One resolution's question and the clocks it is judged by.
struct Ask {
    std::string user_id;  // the conversation number
    std::string item_id;  // "" when unknown
    std::string buyer;    // the buyer's marketplace user id, "" when unknown
    double now = 0;       // this machine's clock
    double offset = 0;    // the marketplace's clock minus this machine's
    double window = 0;    // seconds; 0: no window
    bool settled = true;

    // Paid within the window of now, on the marketplace's clock (an order
    // without a readable payment time stays in).
    bool recent(const PendingOrder& row) const {
        return window <= 0 || !row.pay_ts || std::fabs(now + offset - *row.pay_ts) <= window;
    }
    // A stamp of this machine's within the window of now.
    bool recent_here(double ts) const { return window <= 0 || std::fabs(now - ts) <= window; }
};

enum class LevelKind { buyer_and_item, buyer, item };

struct Level {
    LevelKind kind;
    std::string label;
    std::vector<const PendingOrder*> candidates;  // in the list's order
};

// Buyer and item, the buyer, the item: each level that what is known allows.
std::vector<Level> ladder_levels(const std::vector<PendingOrder>& pending, const std::string& buyer,
                                 const std::string& item_id) {
    std::vector<Level> levels;
    if (!buyer.empty() && !item_id.empty()) {
        Level l{LevelKind::buyer_and_item, "买家 " + buyer + " + 商品 " + item_id, {}};
        for (const auto& row : pending)
            if (row.buyer_id == buyer && row.item_id == item_id) l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    if (!buyer.empty()) {
        Level l{LevelKind::buyer, "买家 " + buyer, {}};
        // A row of another item is not this payment's order.
        for (const auto& row : pending)
            if (row.buyer_id == buyer && (item_id.empty() || row.item_id.empty() || row.item_id == item_id))
                l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    if (!item_id.empty()) {
        Level l{LevelKind::item, "商品 " + item_id, {}};
        // Another buyer's order of the same item is not this payment's order.
        for (const auto& row : pending)
            if (row.item_id == item_id && (buyer.empty() || row.buyer_id.empty() || row.buyer_id == buyer))
                l.candidates.push_back(&row);
        levels.push_back(std::move(l));
    }
    return levels;
}

// A level's candidates by whose payment they were confirmed (or are being
// confirmed) for.
struct Sorted {
    bool own = false;                         // one of them for this payment
    std::vector<const PendingOrder*> open;    // for none yet
    std::vector<const PendingOrder*> others;  // for other payments (or one not known)
};

class Ladder {
public:
    Ladder(const ShipperLinks& links, const ConfirmBook& book, Ask ask, const std::vector<PendingOrder>& pending)
        : links_(links), book_(book), ask_(std::move(ask)), pending_(pending) {}

    Resolution walk(const std::vector<Level>& levels) {
        for (const Level& level : levels) {
            tried_.push_back(level.label);
            if (level.candidates.empty()) continue;
            if (level.kind == LevelKind::item) return item_level(level);
            if (auto r = buyer_level(level)) return std::move(*r);
        }
        return nothing_matched();
    }

private:
    // The buyer levels: this buyer's rows, so a single recent open one is it.
    std::optional<Resolution> buyer_level(const Level& level) {
        const Sorted sorted = sort_by_owner(level.candidates, record_or_none());
        // Never down to a looser level once this one is handled: a repeated
        // push must not confirm the buyer's other order.
        if (sorted.own)
            return Resolution{
                "", std::string(RESOLVE_ALREADY_SHIPPED) + "按「" + level.label + "」匹配到的订单本程序已发过"};
        if (sorted.open.empty()) return not_this_payment(level.label, sorted.others, {});
        const auto recent = within_window(sorted.open);
        if (recent.empty()) {
            window_note_ = outside_window_note(level.label, sorted.open.size());
            return std::nullopt;
        }
        if (recent.size() == 1) return unique_hit(level.label, *recent.front());
        return Resolution{"", "按「" + level.label + "」匹配到 " + std::to_string(recent.size()) +
                                  " 单待发货，无法确定是哪一单，为避免发错单已转为人工处理"};
    }

    // The item level matches on the item alone: its one candidate is taken
    // only when nothing says it may be another payment's.
    Resolution item_level(const Level& level) {
        const std::vector<PaidEntry>& payments = record();
        Sorted sorted = sort_by_owner(level.candidates, payments);
        if (sorted.own)
            return Resolution{"", std::string(RESOLVE_ALREADY_SHIPPED) + "按「" + level.label +
                                      "」匹配到的订单本程序已为这笔付款确认过"};
        const auto late = paid_after_reminder(sorted.open, payments);
        // The list still shows an order confirmed for another payment, or one
        // paid after this reminder: this payment's own order is not listed yet.
        if (sorted.open.empty()) return not_this_payment(level.label, sorted.others, late);
        const auto recent = within_window(sorted.open);
        if (recent.empty()) {
            window_note_ = outside_window_note(level.label, sorted.open.size());
            return nothing_matched();
        }
        const std::vector<std::string> doubts = item_doubts(recent, payments);
        if (doubts.empty() && recent.size() == 1) return unique_hit(level.label, *recent.front());
        const bool buyer_known = !ask_.buyer.empty();
        Resolution r{"", "按「" + level.label + "」匹配到订单 " + joined(ids_of(recent)) + "，但" +
                             (buyer_known ? "订单没有买家 ID" : "买家 ID 未知") + "，且" + joined(doubts, "、") +
                             "，不能认定是这笔付款的订单"};
        r.candidates = ids_of(recent);
        r.unsure = buyer_known ? Unsure::row_without_buyer : Unsure::buyer_unknown;
        return r;
    }

    Sorted sort_by_owner(const std::vector<const PendingOrder*>& candidates, const std::vector<PaidEntry>& payments) {
        Sorted out;
        for (const PendingOrder* row : candidates) {
            const std::string owner = owner_of(row->order_id, payments);
            if (owner == ask_.user_id) out.own = true;
            else if (!owner.empty()) out.others.push_back(row);
            else out.open.push_back(row);
        }
        return out;
    }

    // The conversation whose payment the order was confirmed for: the book's
    // claim, else the record's match (it outlives a restart); "?" for one
    // confirmed for a payment not known; "" for a free order.
    std::string owner_of(const std::string& order_id, const std::vector<PaidEntry>& payments) const {
        if (std::string conversation = book_.confirmed_for(order_id); !conversation.empty()) return conversation;
        for (const PaidEntry& e : payments)
            if (e.order_id == order_id) return e.conversation;
        return book_.confirmed_or_in_flight(order_id) ? std::string("?") : std::string();
    }

    // Takes out of `open` the orders paid after this payment's reminder was
    // taken up: another buyer's, whose reminder may still wait behind this one.
    std::vector<const PendingOrder*> paid_after_reminder(std::vector<const PendingOrder*>& open,
                                                         const std::vector<PaidEntry>& payments) const {
        std::optional<double> reminded;
        for (const PaidEntry& e : payments)
            if (e.conversation == ask_.user_id) reminded = e.ts;
        std::vector<const PendingOrder*> late;
        if (!reminded) return late;
        std::vector<const PendingOrder*> kept;
        for (const PendingOrder* row : open) {
            // The payment time on this machine's clock.
            if (row->pay_ts && *row->pay_ts - ask_.offset > *reminded + kReminderClockSlack) late.push_back(row);
            else kept.push_back(row);
        }
        open = std::move(kept);
        return late;
    }

    std::vector<const PendingOrder*> within_window(const std::vector<const PendingOrder*>& rows) const {
        std::vector<const PendingOrder*> recent;
        for (const PendingOrder* row : rows)
            if (ask_.recent(*row)) recent.push_back(row);
        return recent;
    }

    std::vector<std::string> item_doubts(const std::vector<const PendingOrder*>& open,
                                         const std::vector<PaidEntry>& payments) const {
        std::vector<std::string> doubts;
        size_t of_item = 0;
        for (const auto& row : pending_)
            if (row.item_id == ask_.item_id) ++of_item;
        if (of_item > 1) doubts.push_back("该商品有 " + std::to_string(of_item) + " 单待发货");
        if (const size_t n = unmatched_payments(payments))
            doubts.push_back("本程序还有 " + std::to_string(n) + " 笔该商品的付款没对上订单");
        for (const PendingOrder* row : open) {
            if (row->buyer_id.empty()) continue;
            bool served = false;
            for (const PaidEntry& e : payments)
                served = served || (e.conversation != ask_.user_id && e.buyer_id == row->buyer_id);
            // This conversation's buyer is unknown to the client; a buyer it knows
            // chats in a conversation of their own.
            if (!served && links_.buyer_id) served = !links_.buyer_id(row->buyer_id, "").empty();
            if (served) doubts.push_back("订单 " + row->order_id + " 的买家是本程序在另一个会话服务过的");
        }
        if (!ask_.settled && doubts.empty()) doubts.push_back("别的付款提醒可能还没处理完，稍后再核对");
        return doubts;
    }

    // Payments on record that may be this item's and have no order: other
    // conversations' payments left unmatched, and every further payment.
    size_t unmatched_payments(const std::vector<PaidEntry>& payments) const {
        // A payment whose item was never identified may be this item's too.
        auto of_this_item = [&](const std::string& item) { return item == ask_.item_id || item.empty(); };
        size_t n = 0;
        for (const PaidEntry& e : payments) {
            if (e.conversation != ask_.user_id && of_this_item(e.item_id) && e.order_id.empty() &&
                ask_.recent_here(e.ts))
                ++n;
            for (const FurtherPayment& f : e.further)
                if (of_this_item(f.item_id) && ask_.recent_here(f.ts)) ++n;
        }
        return n;
    }

    Resolution unique_hit(const std::string& label, const PendingOrder& row) const {
        std::string note = "按「" + label + "」唯一命中（付款时间 " + (row.pay_time.empty() ? "-" : row.pay_time);
        if (!row.buyer_nick.empty()) note += "，买家 " + row.buyer_nick;
        note += "）";
        return {row.order_id, std::move(note), row};
    }

    // Every listed candidate is another payment's: no answer, and the seller
    // is told which orders were seen and why none was taken.
    Resolution not_this_payment(const std::string& label, const std::vector<const PendingOrder*>& others,
                                const std::vector<const PendingOrder*>& late) const {
        std::vector<std::string> why;
        if (!others.empty())
            why.push_back("订单 " + joined(ids_of(others)) + " 是本程序为其他付款确认过的（列表尚未刷新）");
        if (!late.empty()) why.push_back("订单 " + joined(ids_of(late)) + " 付款晚于这笔付款提醒");
        Resolution r{
            "", "按「" + label + "」匹配到的订单都不是这笔付款的：" + joined(why, "；") + "，等这笔付款的订单同步"};
        r.candidates = ids_of(others);
        for (const PendingOrder* row : late) r.candidates.push_back(row->order_id);
        r.unsure = Unsure::not_this_payment;
        return r;
    }

    std::string outside_window_note(const std::string& label, size_t n) const {
        return "（按「" + label + "」匹配到的 " + std::to_string(n) + " 单付款时间都超过 " +
               window_minutes_text(ask_.window) + " 分钟，不像刚付的这一单）";
    }

    Resolution nothing_matched() const {
        size_t handled = 0;
        for (const auto& row : pending_)
            if (book_.confirmed_or_in_flight(row.order_id)) ++handled;
        const std::string tail = !window_note_.empty()
                                     ? window_note_
                                     : "（待发货 " + std::to_string(pending_.size()) + " 单，其中本程序已处理 " +
                                           std::to_string(handled) + " 单）";
        Json tried = Json::array();
        for (const auto& label : tried_) tried.push_back(label);
        return {"", "按 " + py_repr(tried) + " 都没匹配到待发货订单" + tail};
    }

    // The delivery record's entries, read once; throws RecordUnavailable.
    const std::vector<PaidEntry>& record() {
        if (!record_) record_ = links_.payments ? links_.payments() : std::vector<PaidEntry>{};
        return *record_;
    }
    // As record(); an unreadable record reads as empty here, and the book
    // alone tells whose an order is.
    const std::vector<PaidEntry>& record_or_none() {
        try {
            return record();
        } catch (const RecordUnavailable& e) {
            log_warning("[平台发货] 发货记录读不到，订单归属只按本进程的确认判断: {}", e.what());
            static const std::vector<PaidEntry> kNone;
            return kNone;
        }
    }

    const ShipperLinks& links_;
    const ConfirmBook& book_;
    const Ask ask_;
    const std::vector<PendingOrder>& pending_;
    std::vector<std::string> tried_;
    std::string window_note_;
    std::optional<std::vector<PaidEntry>> record_;
};

}  // namespace

Resolution OrderResolver::resolve_order_id(const std::string& user_id, const std::string& item_id,
                                           const std::string& cid, bool settled) const {
    const std::string buyer = links_.buyer_id ? links_.buyer_id(user_id, cid) : "";
    const SoldList list = sold_list();
    book_->set_last_resolved_order(std::nullopt);
    if (!list.why.empty()) {
        Resolution r{"", std::string("没能向闲鱼查询「我卖出的」订单（") + list.why + "）"};
        r.fetch_error = list.why;
        return r;
    }
    if (list.pending.empty()) return {"", std::string("闲鱼「我卖出的」里没查到「") + PENDING_SHIP_STATUS + "」的订单"};
    const std::vector<Level> levels = ladder_levels(list.pending, buyer, item_id);
    if (levels.empty())
        return {"", "买家 ID 和商品 ID 都没能确定，待发货共 " + std::to_string(list.pending.size()) + " 单，不猜"};

    const Ask ask{user_id, item_id, buyer, clock::wall(), list.clock_offset, ship_window_seconds(), settled};
    Resolution r = Ladder(links_, *book_, ask, list.pending).walk(levels);
    if (r.chosen) book_->set_last_resolved_order(r.chosen->to_json());
    return r;
}

}  // namespace sh::ship
