#pragma once
// The card-key stock as other subsystems use it: the shipper draws keys with
// pop (all or nothing) and previews them with peek in a dry run; the host's
// admin interface imports, clears and lists stocks. Arguments are taken as
// loosely as the host hands them (any value for an id, a count or a text).
//
// Results are records:
//   CardStats      item_id, left, used, total, sample, has_file, empty,
//                  [corrupt], [used_list]
//   CardAddResult  ok, added, dup, [skipped, skipped_reason], [refused,
//                  refused_reason], [warning], CardStats... | ok false, error
//   CardPopResult  ok, keys, left | ok false, error, left, need
//   CardClearResult ok, mode, CardStats...
//   CardOverview   dir, items (safe id -> CardStats without used_list)
#include <string>
#include <vector>

#include "base/json.h"
#include "cardpool/card_file.h"
#include "cardpool/card_values.h"
#include "cardpool/stock_lock.h"

namespace sh::cardpool {

// `sample` must be a whole number (a float above 0 is refused, as the host's
// slicing does); with_used adds the last 20 sales, newest first.
Json stats(const Json& item_id, bool mask = true, const Json& sample = 3, bool with_used = true);

// Keys one per line or separated by ASCII commas; every key the stock has
// held before, sent or not, is skipped. A key holding a lone surrogate is
// refused (`refused`): no buyer could receive it as text. On a stock whose
// file was damaged, texts of the damaged bytes that may be sold keys are
// skipped (`skipped`), and when its sales could not be recovered in full,
// `warning` says that a re-imported key may already be sold.
Json add(const Json& item_id, const Json& text);

// Takes `n` keys from the front of the stock, or none when it holds fewer.
// `n` is read like the host's int() (false-like: 1; below 1: 1).
Json pop(const Json& item_id, const Json& n = 1, const Json& buyer = "", const Json& order = "");

// The next `n` keys, masked; nothing changes.
std::vector<std::string> peek(const Json& item_id, const Json& n = 1);

// mode "all" deletes the stock file, "used" empties the sent record, any other
// mode empties the unsent keys.
Json clear(const Json& item_id, const Json& mode = "unused");
Json remove_used(const Json& item_id);

// Every stock file of the card folder, then the named items without one.
Json overview(const Json& items = nullptr);

}  // namespace sh::cardpool
