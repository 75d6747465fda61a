#include "shipper/delivery_record.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_lock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "shipper/record_salvage.h"

namespace sh::ship {

namespace fs = std::filesystem;

namespace {

constexpr PaidState kStates[] = {PaidState::waiting, PaidState::held, PaidState::claimed,   PaidState::drawing,
                                 PaidState::drawn,   PaidState::sent, PaidState::unreadable};

const char* confirm_name(ConfirmState state) {
    switch (state) {
        case ConfirmState::ended: return "ended";
        case ConfirmState::off: return "off";
        case ConfirmState::pending: break;
    }
    return "pending";
}

std::optional<PaidState> state_of(const std::string& name) {
    for (PaidState s : kStates)
        if (name == state_name(s)) return s;
    return std::nullopt;
}

// The record's own words, never a conversation's name.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w{
            "entries", "item_id",    "buyer_id",         "ts",       "state",   "order_id", "keys",  "writer", "pid",
            "start",   "confirm",    "noticed",          "arrivals", "further", "pending",  "ended", "off",    "manual",
            "taken",   "message_id", "taken_message_id", "handled"};
        for (PaidState s : kStates) w.emplace_back(state_name(s));
        return w;
    }();
    return words;
}

Json writer_json(const proc::ProcessStamp& who) {
    Json out = Json::object();
    out["pid"] = who.pid;
    out["start"] = who.start;
    return out;
}

proc::ProcessStamp writer_of(const Json& v) {
    proc::ProcessStamp who;
    const auto it = v.find("writer");
    if (it == v.end() || !it->is_object()) return who;
    if (const auto pid = it->find("pid"); pid != it->end() && pid->is_number_integer()) who.pid = pid->get<long long>();
    who.start = lenient::member_text_if_string(*it, "start");
    return who;
}

Json entry_json(const PaidEntry& e) {
    Json out = Json::object();
    out["item_id"] = e.item_id;
    out["buyer_id"] = e.buyer_id;
    out["ts"] = e.ts;
    out["state"] = state_name(e.state);
    out["order_id"] = e.order_id;
    out["keys"] = e.keys;
    out["writer"] = writer_json(e.writer);
    out["confirm"] = confirm_name(e.confirm);
    out["noticed"] = e.noticed;
    if (!e.arrivals.empty()) {
        Json list = Json::array();
        for (const Arrival& a : e.arrivals) {
            Json one = Json::object();
            one["ts"] = a.ts;
            one["writer"] = writer_json(a.writer);
            if (!a.message_id.empty()) one["message_id"] = a.message_id;
            list.push_back(std::move(one));
        }
        out["arrivals"] = std::move(list);
    }
    if (e.manual_since > 0) out["manual"] = e.manual_since;
    if (e.taken_ts > 0) out["taken"] = e.taken_ts;
    if (!e.taken_message_id.empty()) out["taken_message_id"] = e.taken_message_id;
    if (!e.handled_ids.empty()) out["handled"] = e.handled_ids;
    // Written only when there are any: an entry without reads as it always did.
    if (!e.further.empty()) {
        Json further = Json::array();
        for (const FurtherPayment& f : e.further) further.push_back(Json{{"ts", f.ts}, {"item_id", f.item_id}});
        out["further"] = std::move(further);
    }
    return out;
}

std::optional<double> ts_of(const Json& v) {
    return v.is_object() && v.contains("ts") ? lenient::float_of(v.at("ts")) : std::nullopt;
}

std::vector<FurtherPayment> further_of(const Json& entry, double oldest) {
    std::vector<FurtherPayment> out;
    const auto it = entry.find("further");
    if (it == entry.end() || !it->is_array()) return out;
    for (const Json& f : *it) {
        if (!f.is_object()) continue;
        const auto ts = f.contains("ts") ? lenient::float_of(f.at("ts")) : std::nullopt;
        if (ts && *ts >= oldest) out.push_back(FurtherPayment{*ts, lenient::member_text_if_string(f, "item_id")});
    }
    return out;
}

// An entry as written (further payments older than `oldest` left out);
// nothing when its stage or time cannot be read.
std::optional<PaidEntry> read_entry(const std::string& conversation, const Json& v, double oldest) {
    if (!v.is_object()) return std::nullopt;
    const auto state = state_of(lenient::member_text_if_string(v, "state"));
    const auto ts = ts_of(v);
    if (!state || !ts) return std::nullopt;
    PaidEntry e{conversation,
                lenient::member_text_if_string(v, "item_id"),
                lenient::member_text_if_string(v, "buyer_id"),
                *ts,
                *state,
                lenient::member_text_if_string(v, "order_id"),
                lenient::member_text_if_string(v, "keys"),
                further_of(v, oldest)};
    e.writer = writer_of(v);
    // An entry of an earlier build names no writer and never noted the end of
    // its confirmation: it is not taken for one cut off.
    const std::string confirm = lenient::member_text_if_string(v, "confirm");
    e.confirm = confirm == "ended" || (confirm.empty() && e.writer.pid == 0) ? ConfirmState::ended
                : confirm == "off"                                           ? ConfirmState::off
                                                                             : ConfirmState::pending;
    e.noticed = lenient::truthy_member(v, "noticed");
    if (const auto manual = v.find("manual"); manual != v.end())
        e.manual_since = lenient::float_of(*manual).value_or(0.0);
    if (const auto taken = v.find("taken"); taken != v.end()) e.taken_ts = lenient::float_of(*taken).value_or(0.0);
    e.taken_message_id = lenient::member_text_if_string(v, "taken_message_id");
    if (const auto handled = v.find("handled"); handled != v.end() && handled->is_array()) {
        for (const Json& id : *handled)
            if (id.is_string() && !id.get<std::string>().empty()) e.handled_ids.push_back(id.get<std::string>());
    }
    if (const auto list = v.find("arrivals"); list != v.end() && list->is_array()) {
        for (const Json& a : *list) {
            const auto at = ts_of(a);
            if (at) e.arrivals.push_back(Arrival{*at, writer_of(a), lenient::member_text_if_string(a, "message_id")});
        }
    }
    return e;
}

// The entry of a conversation whose bytes could not be read: delivered for
// the hour from its own time when that is legible, else from now. When its
// legible part says the platform confirmation had not ended (and names no
// order), that stays so, with its writer: a delivery may be waiting for it,
// and the seller must hear of it once its writer is gone.
PaidEntry unreadable_entry(const std::string& conversation, const Json& v, double now) {
    PaidEntry e{conversation,
                v.is_object() ? lenient::member_text_if_string(v, "item_id") : "",
                v.is_object() ? lenient::member_text_if_string(v, "buyer_id") : "",
                ts_of(v).value_or(now),
                PaidState::unreadable,
                "",
                v.is_object() ? lenient::member_text_if_string(v, "keys") : "",
                {}};
    e.writer = proc::ProcessStamp{};
    e.confirm = ConfirmState::ended;
    e.noticed = true;
    if (v.is_object() && lenient::member_text_if_string(v, "confirm") == "pending" &&
        lenient::member_text_if_string(v, "order_id").empty()) {
        e.confirm = ConfirmState::pending;
        e.writer = writer_of(v);
    }
    return e;
}

fs::path lock_of(const fs::path& file) {
    fs::path lock = file;
    lock.replace_extension(".lock");
    return lock;
}

files::FileLock take_lock(const fs::path& file) {
    files::ensure_directory(file.parent_path(), true);
    files::FileLock lock = files::FileLock::acquire(lock_of(file), kRecordLockWait);
    if (!lock) throw RecordUnavailable("发货记录被另一进程占用，等待超时");
    files::remove_stale_temps_once(file.parent_path());
    return lock;
}

void write_entries(const fs::path& file, const std::map<std::string, PaidEntry>& entries) {
    Json doc = Json::object();
    doc["entries"] = Json::object();
    for (const auto& [conversation, e] : entries) doc["entries"][conversation] = entry_json(e);
    files::WriteOptions options;
    options.owner_only = true;
    files::write_atomic(file, dump_json(doc, kHostDefault), options);
}

RecordUnavailable unavailable(const fs::filesystem_error& e) {
    return RecordUnavailable(std::string("发货记录读写失败：") + e.code().message());
}

bool was_handled(const PaidEntry& e, const std::string& message_id) {
    return !message_id.empty() &&
           std::find(e.handled_ids.begin(), e.handled_ids.end(), message_id) != e.handled_ids.end();
}

// A push of the conversation some shipper has seen to: the newest ids only,
// since a copy comes within moments, never hours later.
void note_handled(PaidEntry& e, const std::string& message_id) {
    if (message_id.empty() || was_handled(e, message_id)) return;
    e.handled_ids.push_back(message_id);
    if (e.handled_ids.size() > kHandledIdsKept)
        e.handled_ids.erase(e.handled_ids.begin(), e.handled_ids.end() - kHandledIdsKept);
}

void drop_arrival(std::vector<Arrival>& arrivals, const std::optional<Arrival>& one) {
    if (!one) return;
    const auto it = std::find(arrivals.begin(), arrivals.end(), *one);
    if (it != arrivals.end()) arrivals.erase(it);
}

}  // namespace

const char* state_name(PaidState state) {
    switch (state) {
        case PaidState::waiting: return "waiting";
        case PaidState::held: return "held";
        case PaidState::claimed: return "claimed";
        case PaidState::drawing: return "drawing";
        case PaidState::drawn: return "drawn";
        case PaidState::unreadable: return "unreadable";
        case PaidState::sent: break;
    }
    return "sent";
}

bool PaidEntry::blocks() const { return delivered() || (state == PaidState::claimed && proc::alive(writer)); }

bool PaidEntry::blocks_at(double at) const {
    return (blocks() && at - this->ts < kRedeliveryWindow) ||
           (manual_since > 0 && at - manual_since < kRedeliveryWindow);
}

bool PaidEntry::under_way() const {
    const bool running = state == PaidState::claimed || state == PaidState::drawing || state == PaidState::drawn;
    return running && !noticed && proc::alive(writer);
}

DeliveryRecord::DeliveryRecord(std::function<fs::path()> file, std::function<double()> keep)
    : file_(std::move(file)), keep_(std::move(keep)) {}

fs::path DeliveryRecord::file_for(const std::string& base, const std::string& account_id) {
    std::string name;
    for (unsigned char c : account_id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                           c == '-';
        name += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    if (name.empty()) name = "_";
    return fs::path(base) / "data" / "ship_record" / (name + ".json");
}

double DeliveryRecord::oldest() const {
    return clock::wall() - std::max(kRedeliveryWindow, keep_ ? keep_() : kRedeliveryWindow);
}

DeliveryRecord::Entries DeliveryRecord::load(const fs::path& file, double oldest) const {
    Entries out;
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    const std::string text = files::read_file(file);
    const double now = clock::wall();
    bool damaged = false;
    size_t unreadable = 0;
    auto take = [&](const std::string& conversation, const Json& v) {
        if (auto e = read_entry(conversation, v, oldest)) {
            // A stamp in the future (the clock was set back) is kept: it errs
            // on the side of no second delivery; so is an entry whose further
            // payments are younger than the retention.
            if (e->ts >= oldest || !e->further.empty()) out[conversation] = std::move(*e);
            return;
        }
        damaged = true;
        PaidEntry e = unreadable_entry(conversation, v, now);
        if (e.ts < oldest) return;
        out[conversation] = std::move(e);
        ++unreadable;
    };

    std::optional<Json> doc;
    try {
        doc = parse_json(text);
    } catch (const JsonError&) {
        doc.reset();
    }
    const Json* map = nullptr;
    if (doc && doc->is_object()) {
        const auto it = doc->find("entries");
        if (it != doc->end() && it->is_object()) map = &*it;
    }
    if (map) {
        for (const auto& [conversation, v] : map->items()) take(conversation, v);
    } else {
        damaged = true;
        const RecordSalvage salvage = salvage_record(text, vocabulary());
        for (const auto& [conversation, v] : salvage.entries) take(conversation, v);
        for (const std::string& conversation : salvage.doubtful) {
            if (out.count(conversation)) continue;
            out[conversation] = unreadable_entry(conversation, Json(), now);
            ++unreadable;
        }
    }
    if (!damaged) return out;
    // What was read goes back at once, so no later reader starts from less.
    const fs::path aside = files::set_aside_corrupt(file);
    try {
        write_entries(file, out);
    } catch (const fs::filesystem_error&) {
        // Back in place, to be read again: never a record that knows less.
        std::error_code restore;
        fs::rename(aside, file, restore);
        throw;
    }
    log_warning(
        "[发货记录] {} 有损坏，已另存为 {}；读出 {} 条记录，另有 {} 个会话的记录无法读出，一小时内按已发过货处理（不会自动再发）",
        file.string(), aside.filename().string(), out.size() - unreadable, unreadable);
    return out;
}

void DeliveryRecord::change(const std::function<bool(Entries&)>& fn) {
    try {
        const fs::path file = file_();
        const double since = oldest();
        const files::FileLock lock = take_lock(file);
        Entries entries = load(file, since);
        if (!fn(entries)) return;
        write_entries(file, entries);
    } catch (const fs::filesystem_error& e) {
        throw unavailable(e);
    }
}

std::vector<PaidEntry> DeliveryRecord::entries() const {
    try {
        const fs::path file = file_();
        const double since = oldest();
        const files::FileLock lock = take_lock(file);
        std::vector<PaidEntry> out;
        for (auto& [_, e] : load(file, since)) out.push_back(std::move(e));
        return out;
    } catch (const fs::filesystem_error& e) {
        throw unavailable(e);
    }
}

void DeliveryRecord::arrived(const std::string& conversation, const Arrival& arrival, const std::string& item_id) {
    change([&](Entries& entries) {
        auto it = entries.find(conversation);
        if (it == entries.end()) {
            PaidEntry e{conversation, item_id, "", arrival.ts, PaidState::waiting, "", "", {}};
            e.writer = arrival.writer;
            it = entries.emplace(conversation, std::move(e)).first;
        }
        it->second.arrivals.push_back(arrival);
        return true;
    });
}

void DeliveryRecord::settle(const std::string& conversation, const Arrival& arrival) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end()) return false;
        const size_t before = it->second.arrivals.size();
        const size_t handled_before = it->second.handled_ids.size();
        note_handled(it->second, arrival.message_id);
        drop_arrival(it->second.arrivals, arrival);
        if (it->second.arrivals.size() == before && it->second.handled_ids.size() == handled_before) return false;
        if (it->second.state == PaidState::waiting && it->second.arrivals.empty() && it->second.further.empty())
            entries.erase(it);
        return true;
    });
}

namespace {

// The conversation's entry stays; only the arrival `settles` leaves it.
bool keep_entry(PaidEntry& kept, const std::optional<Arrival>& settles) {
    if (!settles) return false;
    const size_t before = kept.arrivals.size();
    const size_t handled_before = kept.handled_ids.size();
    note_handled(kept, settles->message_id);
    drop_arrival(kept.arrivals, settles);
    return kept.arrivals.size() != before || kept.handled_ids.size() != handled_before;
}

// `entry` in the conversation's place, with the further payments on record
// and the arrivals still waiting there.
bool replace_entry(std::map<std::string, PaidEntry>& entries, const PaidEntry& entry,
                   const std::optional<Arrival>& settles) {
    PaidEntry next = entry;
    if (settles) {
        next.taken_ts = settles->ts;
        next.taken_message_id = settles->message_id;
    }
    if (const auto it = entries.find(entry.conversation); it != entries.end()) {
        next.further.insert(next.further.begin(), it->second.further.begin(), it->second.further.end());
        if (!settles && it->second.ts == entry.ts) {  // the same handling
            next.taken_ts = it->second.taken_ts;
            next.taken_message_id = it->second.taken_message_id;
        }
        next.arrivals = it->second.arrivals;
        next.manual_since = std::max(next.manual_since, it->second.manual_since);
        drop_arrival(next.arrivals, settles);
        next.handled_ids = it->second.handled_ids;
        for (const std::string& id : entry.handled_ids) note_handled(next, id);
    }
    if (settles) note_handled(next, settles->message_id);
    entries[entry.conversation] = std::move(next);
    return true;
}

}  // namespace

std::optional<PaidEntry> DeliveryRecord::claim_delivery(const PaidEntry& entry, const std::optional<Arrival>& settles) {
    std::optional<PaidEntry> earlier;
    change([&](Entries& entries) {
        const auto it = entries.find(entry.conversation);
        // Refused, the arrival stays: the caller settles it once the seller
        // has been told, so a kill before that still leaves a trace.
        if (it != entries.end() && it->second.blocks_at(entry.ts)) {
            earlier = it->second;
            return false;
        }
        return replace_entry(entries, entry, settles);
    });
    return earlier;
}

void DeliveryRecord::put(const PaidEntry& entry, const std::optional<Arrival>& settles) {
    change([&](Entries& entries) {
        const auto it = entries.find(entry.conversation);
        // A later reminder that stopped short must not hide the delivery it
        // repeats, nor the claim another shipper is delivering under.
        if (it != entries.end() && !entry.delivered() && it->second.ts != entry.ts && it->second.blocks_at(entry.ts))
            return keep_entry(it->second, settles);
        return replace_entry(entries, entry, settles);
    });
}

void DeliveryRecord::advance(const std::string& conversation, double ts, PaidState state, const std::string& keys,
                             bool noticed) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end() || it->second.ts != ts) return false;
        it->second.state = state;
        if (!keys.empty()) it->second.keys = keys;
        if (noticed) it->second.noticed = true;
        return true;
    });
}

void DeliveryRecord::matched(const std::string& conversation, const std::string& order_id) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end()) return false;
        it->second.order_id = order_id;
        return true;
    });
}

void DeliveryRecord::confirm_ended(const std::string& conversation, double ts, ConfirmState state) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end() || it->second.ts != ts || it->second.confirm == state) return false;
        it->second.confirm = state;
        return true;
    });
}

namespace {

// An entry left only waiting once its last arrival is gone still tells the
// order resolution that a payment of the conversation is unmatched.
void settle_waiting(PaidEntry& e) {
    if (e.state != PaidState::waiting || !e.arrivals.empty()) return;
    e.state = PaidState::held;
    e.writer = proc::this_process();
}

// Every shipper of the account gets the same pushes, a moment apart. A
// reminder of a writer that is gone is a copy of one another shipper took
// up when it is the push the entry's handling took up, or when another
// shipper that still runs has that push in hand: that one answers for the
// payment, and the seller hears of it from there. (A later handling alone
// says nothing: it may be of a later purchase.) One message id on both sides
// is one push, however far apart the copies came (a loaded machine may
// hand them over seconds apart).
// A reminder that came within kCompanionGap of the one the entry's handling
// took up is that payment's companion, whoever queued it: it is a push of
// its own, with an id of its own. Both gaps are short: a second purchase of
// the conversation takes longer than that, and one taken for a copy would
// never be reported.
constexpr double kCopySlack = 3;     // seconds between two shippers' copies of one push
constexpr double kCompanionGap = 3;  // seconds between a payment's reminders

// One push, or the payment's companion pushed with it: two reminders with
// one id whatever their times, else two within kCopySlack. A companion has
// an id of its own and no text on record tells it from a second purchase,
// so different ids close together still count as one payment.
bool same_push(double ts, const std::string& id, const Arrival& a) {
    if (!id.empty() && id == a.message_id) return true;
    return std::fabs(ts - a.ts) <= kCopySlack;
}

// A copy of the same push as one of `told`, from another writer.
bool copy_of_any(const std::vector<Arrival>& told, const Arrival& a) {
    return std::any_of(told.begin(), told.end(),
                       [&](const Arrival& t) { return !(t.writer == a.writer) && same_push(t.ts, t.message_id, a); });
}

bool taken_up_elsewhere(const PaidEntry& e, const Arrival& a) {
    if (was_handled(e, a.message_id)) return true;
    if (e.state != PaidState::waiting && e.taken_ts > 0) {
        const bool copy = !e.taken_message_id.empty() && e.taken_message_id == a.message_id;
        if (copy || std::fabs(a.ts - e.taken_ts) <= kCompanionGap) return true;
    }
    return std::any_of(e.arrivals.begin(), e.arrivals.end(), [&](const Arrival& other) {
        return !(other.writer == a.writer) && same_push(other.ts, other.message_id, a) && proc::alive(other.writer);
    });
}

}  // namespace

std::vector<CutOff> DeliveryRecord::take_cut_off() {
    std::vector<CutOff> out;
    // No record, nothing cut off: an account that never had a payment here
    // leaves no folder behind.
    std::error_code missing;
    if (!fs::exists(file_(), missing)) return out;
    const double now = clock::wall();
    change([&](Entries& entries) {
        bool changed = false;
        for (auto& [_, e] : entries) {
            std::vector<Arrival> kept;
            std::vector<Arrival> told;
            for (const Arrival& a : e.arrivals) {
                if (proc::alive(a.writer)) {
                    kept.push_back(a);
                    continue;
                }
                changed = true;
                if (taken_up_elsewhere(e, a) || copy_of_any(told, a)) continue;
                out.push_back(CutOff{CutOff::Kind::waiting, e, a.ts});
                told.push_back(a);
                note_handled(e, a.message_id);
                e.manual_since = std::max(e.manual_since, a.ts);
            }
            e.arrivals = std::move(kept);
            if (e.state == PaidState::waiting && e.arrivals.empty()) {
                settle_waiting(e);
                changed = true;
            }
            if (proc::alive(e.writer)) continue;
            switch (e.state) {
                case PaidState::claimed:
                    out.push_back(CutOff{CutOff::Kind::claimed, e, e.ts});
                    e.manual_since = std::max(e.manual_since, e.ts);
                    e.state = PaidState::held;
                    e.writer = proc::this_process();
                    changed = true;
                    break;
                case PaidState::drawing:
                case PaidState::drawn:
                    if (e.noticed || now - e.ts >= kRedeliveryWindow) break;
                    out.push_back(CutOff{CutOff::Kind::preparing, e, e.ts});
                    e.noticed = true;
                    changed = true;
                    break;
                case PaidState::sent:
                    if (e.confirm != ConfirmState::pending || !e.order_id.empty()) break;
                    out.push_back(CutOff{CutOff::Kind::unconfirmed, e, e.ts});
                    e.writer = proc::this_process();
                    changed = true;
                    break;
                case PaidState::unreadable:
                    if (e.confirm != ConfirmState::pending || !e.order_id.empty()) break;
                    out.push_back(CutOff{CutOff::Kind::damaged, e, e.ts});
                    e.confirm = ConfirmState::ended;
                    changed = true;
                    break;
                default: break;
            }
        }
        return changed;
    });
    return out;
}

std::optional<CutOff> DeliveryRecord::give_up(const std::string& conversation, const Arrival& arrival) {
    std::optional<CutOff> out;
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end()) return false;
        PaidEntry& e = it->second;
        const auto a = std::find(e.arrivals.begin(), e.arrivals.end(), arrival);
        if (a == e.arrivals.end()) return false;
        out = CutOff{CutOff::Kind::waiting, e, arrival.ts};
        e.manual_since = std::max(e.manual_since, arrival.ts);
        note_handled(e, arrival.message_id);
        e.arrivals.erase(a);
        settle_waiting(e);
        return true;
    });
    return out;
}

void DeliveryRecord::further_payment(const std::string& conversation, const FurtherPayment& payment) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end()) {
            entries[conversation] =
                PaidEntry{conversation, payment.item_id, "", payment.ts, PaidState::held, "", "", {}};
            return true;
        }
        it->second.further.push_back(payment);
        return true;
    });
}

}  // namespace sh::ship
