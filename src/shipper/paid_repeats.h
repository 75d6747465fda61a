#pragma once
// What a paid reminder dropped as a repeat of its conversation's accepted
// payment is. The marketplace pushes two reminders for one payment
// ("买家已付款" and "等待卖家发货", seconds apart, in either order) and may push
// a message again after a reconnect; anything else within the hour is a
// further payment of the same conversation (a second purchase), which must
// neither vanish nor let another payment's match take its order.
//
// A payment's companion is the first later reminder of the other text; a
// reminder that is no payment's companion is a further payment, whose own
// companion is then awaited. A message id seen before in the conversation
// is a re-push, whatever its text. Where the text cannot tell (the
// accepted payment is unknown here because the host handed the stamps in,
// or a reminder came without its text), the age decides: one repeat within
// kCompanionWindow is taken as the companion.
//
// Threads: any thread; one lock, held for the bookkeeping only.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sh::ship {

enum class RepeatKind { companion, repush, further };

class PaidRepeats {
public:
    static constexpr double kCompanionWindow = 60.0;  // seconds

    // The conversation's payment accepted at `stamp` (the event stamp);
    // reminder and message_id: "" when unknown.
    void accepted(const std::string& conversation, double stamp, std::string_view reminder,
                  const std::string& message_id);
    // A reminder dropped as a repeat of the payment accepted at `stamp`,
    // `age` seconds after it.
    RepeatKind dropped(const std::string& conversation, double stamp, double age, std::string_view reminder,
                       const std::string& message_id);

private:
    struct Memory {
        double stamp = 0;
        std::set<std::string> ids;
        int owed[2] = {0, 0};  // payments awaiting their companion of each text
        bool by_age = false;   // one companion is still to be told by its age
    };
    Memory& memory_of(const std::string& conversation, double stamp);

    std::mutex lock_;
    std::map<std::string, Memory> memories_;
};

// The service's message id of a raw push (its "4": a number, or a text of
// digits); "" when it carries none.
std::string find_message_id(std::string_view raw_text);

}  // namespace sh::ship
