#include "shipper/delivery_record.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_lock.h"
#include "base/lenient.h"
#include "base/log.h"

namespace sh::ship {

namespace fs = std::filesystem;

namespace {

std::optional<PaidState> state_of(const std::string& name) {
    for (PaidState s : {PaidState::held, PaidState::drawing, PaidState::drawn, PaidState::sent})
        if (name == state_name(s)) return s;
    return std::nullopt;
}

Json entry_json(const PaidEntry& e) {
    Json out = Json::object();
    out["item_id"] = e.item_id;
    out["buyer_id"] = e.buyer_id;
    out["ts"] = e.ts;
    out["state"] = state_name(e.state);
    out["order_id"] = e.order_id;
    out["keys"] = e.keys;
    // Written only when there are any: an entry without reads as it always did.
    if (!e.further.empty()) {
        Json further = Json::array();
        for (const FurtherPayment& f : e.further) further.push_back(Json{{"ts", f.ts}, {"item_id", f.item_id}});
        out["further"] = std::move(further);
    }
    return out;
}

std::vector<FurtherPayment> further_of(const Json& entry, double oldest) {
    std::vector<FurtherPayment> out;
    const auto it = entry.find("further");
    if (it == entry.end() || !it->is_array()) return out;
    for (const Json& f : *it) {
        if (!f.is_object()) continue;
        const auto ts = f.contains("ts") ? lenient::float_of(f.at("ts")) : std::nullopt;
        if (ts && *ts >= oldest) out.push_back(FurtherPayment{*ts, lenient::string_member(f, "item_id")});
    }
    return out;
}

// `entry` takes the conversation's place; the further payments on record stay.
void replace_entry(std::map<std::string, PaidEntry>& entries, const PaidEntry& entry) {
    std::vector<FurtherPayment> further;
    if (const auto it = entries.find(entry.conversation); it != entries.end()) further = std::move(it->second.further);
    PaidEntry& placed = entries[entry.conversation] = entry;
    placed.further.insert(placed.further.begin(), further.begin(), further.end());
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
    return lock;
}

}  // namespace

const char* state_name(PaidState state) {
    switch (state) {
        case PaidState::held: return "held";
        case PaidState::drawing: return "drawing";
        case PaidState::drawn: return "drawn";
        case PaidState::sent: break;
    }
    return "sent";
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

DeliveryRecord::Entries DeliveryRecord::load(const fs::path& file) const {
    Entries out;
    std::error_code ec;
    if (!fs::exists(file, ec)) return out;
    Json doc;
    try {
        doc = parse_json(files::read_file(file));
    } catch (const JsonError&) {
        doc = nullptr;
    }
    const auto entries = doc.is_object() ? doc.find("entries") : doc.end();
    if (!doc.is_object() || entries == doc.end() || !entries->is_object()) {
        const fs::path aside = files::set_aside_corrupt(file);
        log_warning("[发货记录] {} 无法读取，已另存为 {}，记录从空开始", file.string(), aside.filename().string());
        return out;
    }
    const double oldest = clock::wall() - std::max(kRedeliveryWindow, keep_ ? keep_() : kRedeliveryWindow);
    for (const auto& [conversation, v] : entries->items()) {
        if (!v.is_object()) continue;
        const auto state = state_of(lenient::string_member(v, "state"));
        const auto ts = v.contains("ts") ? lenient::float_of(v.at("ts")) : std::nullopt;
        if (!state || !ts) continue;
        std::vector<FurtherPayment> further = further_of(v, oldest);
        // A stamp in the future (the clock was set back) is kept: it errs on the side of no second delivery.
        if (*ts < oldest && further.empty()) continue;
        out[conversation] = PaidEntry{conversation,
                                      lenient::string_member(v, "item_id"),
                                      lenient::string_member(v, "buyer_id"),
                                      *ts,
                                      *state,
                                      lenient::string_member(v, "order_id"),
                                      lenient::string_member(v, "keys"),
                                      std::move(further)};
    }
    return out;
}

void DeliveryRecord::change(const std::function<bool(Entries&)>& fn) {
    try {
        const fs::path file = file_();
        const files::FileLock lock = take_lock(file);
        Entries entries = load(file);
        if (!fn(entries)) return;
        Json doc = Json::object();
        doc["entries"] = Json::object();
        for (const auto& [conversation, e] : entries) doc["entries"][conversation] = entry_json(e);
        files::WriteOptions options;
        options.owner_only = true;
        files::write_atomic(file, dump_json(doc, kHostDefault), options);
    } catch (const fs::filesystem_error& e) {
        throw RecordUnavailable(std::string("发货记录读写失败：") + e.code().message());
    }
}

std::vector<PaidEntry> DeliveryRecord::entries() const {
    try {
        const fs::path file = file_();
        const files::FileLock lock = take_lock(file);
        std::vector<PaidEntry> out;
        for (auto& [_, e] : load(file)) out.push_back(std::move(e));
        return out;
    } catch (const fs::filesystem_error& e) {
        throw RecordUnavailable(std::string("发货记录读写失败：") + e.code().message());
    }
}

std::optional<PaidEntry> DeliveryRecord::claim_delivery(const PaidEntry& entry) {
    std::optional<PaidEntry> earlier;
    change([&](Entries& entries) {
        const auto it = entries.find(entry.conversation);
        if (it != entries.end() && it->second.delivered() && entry.ts - it->second.ts < kRedeliveryWindow) {
            earlier = it->second;
            return false;
        }
        replace_entry(entries, entry);
        return true;
    });
    return earlier;
}

void DeliveryRecord::put(const PaidEntry& entry) {
    change([&](Entries& entries) {
        // A later reminder that stopped short must not hide the delivery it repeats.
        const auto it = entries.find(entry.conversation);
        if (it != entries.end() && !entry.delivered() && it->second.delivered() && it->second.ts != entry.ts &&
            entry.ts - it->second.ts < kRedeliveryWindow)
            return false;
        replace_entry(entries, entry);
        return true;
    });
}

void DeliveryRecord::advance(const std::string& conversation, double ts, PaidState state, const std::string& keys) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end() || it->second.ts != ts) return false;
        it->second.state = state;
        if (!keys.empty()) it->second.keys = keys;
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

void DeliveryRecord::further_payment(const std::string& conversation, const FurtherPayment& payment) {
    change([&](Entries& entries) {
        const auto it = entries.find(conversation);
        if (it == entries.end()) {
            entries[conversation] = PaidEntry{conversation, payment.item_id, "", payment.ts, PaidState::held, "", "", {}};
            return true;
        }
        it->second.further.push_back(payment);
        return true;
    });
}

}  // namespace sh::ship
