// Repeated paid reminders: companion, re-push or further payment.
#include "shipper/paid_repeats.h"

#include <cmath>

#include "base/json.h"
#include "shipper/order_events.h"

namespace sh::ship {

namespace {

// 0 for "买家已付款", 1 for "等待卖家发货", -1 for any other text.
int text_index(std::string_view reminder) {
    // The result indexes Memory::owed, so 1 - t names the other text of the pair; -1 must be ruled
    // out before indexing.
    if (reminder == "买家已付款") return 0;
    if (reminder == "等待卖家发货") return 1;
    return -1;
}

// Stamps are doubles, so equality allows for a difference below one millisecond.
bool same_stamp(double a, double b) { return std::fabs(a - b) < 1e-3; }

bool all_digits(std::string_view s) {
    // Without this test an empty text would pass the loop and count as a number.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The caller must hold lock_, since the returned reference points into memories_. A stamp other
// than the remembered one means another payment, so its ids and owed companions are discarded; an
// entry just created by the lookup has stamp 0 and normally takes the same path.
PaidRepeats::Memory& PaidRepeats::memory_of(const std::string& conversation, double stamp) {
    Memory& memory = memories_[conversation];
    if (!same_stamp(memory.stamp, stamp)) {
        memory = Memory{};
        memory.stamp = stamp;
        memory.by_age = true;  // the accepted payment is not known here
    }
    return memory;
}

void PaidRepeats::accepted(const std::string& conversation, double stamp, std::string_view reminder,
                           const std::string& message_id) {
    std::lock_guard guard(lock_);
    // Pruning compares with the new payment's stamp rather than the clock, and runs only once the
    // map has outgrown its bound.
    if (memories_.size() > EventStamps::kPruneAbove)
        for (auto it = memories_.begin(); it != memories_.end();)
            it = stamp - it->second.stamp >= EventStamps::kWindow ? memories_.erase(it) : std::next(it);
    Memory memory;
    memory.stamp = stamp;
    if (!message_id.empty()) memory.ids.insert(message_id);
    if (const int t = text_index(reminder); t >= 0) memory.owed[1 - t] = 1;
    else memory.by_age = true;
    // Replaces whatever the conversation's previous payment left, including its message ids.
    memories_[conversation] = std::move(memory);
}

RepeatKind PaidRepeats::dropped(const std::string& conversation, double stamp, double age, std::string_view reminder,
                                const std::string& message_id) {
    std::lock_guard guard(lock_);
    Memory& memory = memory_of(conversation, stamp);
    // The id is checked first so that a re-push cannot use up an owed companion; a new id is
    // remembered whatever the verdict.
    if (!message_id.empty() && !memory.ids.insert(message_id).second) return RepeatKind::repush;
    const int t = text_index(reminder);
    // Accepting text 0 sets owed[1] to 1. A second text 0 with a new id is further and raises
    // owed[1] to 2; the next two reminders of text 1 are then companions.
    if (t >= 0 && memory.owed[t] > 0) {
        --memory.owed[t];
        return RepeatKind::companion;
    }
    if (age <= kCompanionWindow) {
        if (memory.by_age) {
            memory.by_age = false;
            return RepeatKind::companion;
        }
        // Without its text a reminder soon after may still be an awaited companion.
        if (t < 0)
            for (int& owed : memory.owed)
                if (owed > 0) {
                    --owed;
                    return RepeatKind::companion;
                }
    }
    if (t >= 0) ++memory.owed[1 - t];
    return RepeatKind::further;
}

std::string find_message_id(std::string_view raw_text) {
    try {
        const Json push = parse_json(raw_text);
        if (!push.is_object()) return {};
        const auto it = push.find("4");
        if (it == push.end()) return {};
        // Digits come out the same for the number 123 and the string "123", so both forms compare
        // equal as ids.
        if (it->is_number_unsigned() || it->is_number_integer()) return it->dump();
        if (it->is_string() && all_digits(it->get_ref<const std::string&>())) return it->get<std::string>();
    } catch (const std::exception&) {
        // a push that is no JSON text carries no id
    }
    return {};
}

}  // namespace sh::ship
