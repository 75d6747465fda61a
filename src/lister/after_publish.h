#pragma once
// What follows a successful publish or copy with a new item id: the item
// joins the local item list (once per id; the list's read, presence test,
// append and save run under the item-list lock), then the shipping section
// tells whether an enabled rule or the seller's "manual" declaration covers
// it, and otherwise the log warns and the notifier reminds the seller. A list
// that cannot be read is left as it is (the registration's failure is logged).
//
// Threads: the worker thread, no core lock held, GIL released. A failure of
// the registration or of the reminder is logged here; one of the rule check
// itself leaves as an exception for the recorder.
#include <string>

#include "base/json.h"

namespace sh::lister {

class Lister;

void after_publish(Lister& lister, const std::string& item_id, const Json& target);

}  // namespace sh::lister
