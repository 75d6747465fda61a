#pragma once
// Reading the category recogniser's and the publish-address service's
// answers (the gateway's data records).
#include <vector>

#include "base/json.h"
#include "market_apis/records.h"

namespace sh::market {

// _cat_candidates: every category card ("propertyId" -10000, as number or
// text) of the answer, each offer that has a name and a channel category id,
// in order, duplicates kept. [] when `raw` is not an object.
std::vector<CategoryCandidate> cat_candidates(const Json& raw);

// The CategoryGuess record, or {"error": "类目识别返回为空: ..."} when the
// answer names no category. Throws AnswerShapeError on an answer of an
// unexpected shape.
Json category_guess(const Json& result);

// The PublishLocation record; the all-empty one when the answer names no
// address. Throws AnswerShapeError on an address that is not an object.
Json publish_location(const Json& result);

}  // namespace sh::market
