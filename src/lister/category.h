#pragma once
// Category recognition for a listing: the recognition call with the Lister's
// cache (key: account id + "|" + trimmed title; only successes under a
// non-empty account are kept), and the completion of a template's category
// ids before a publish, asking the recognition only when the template lacks
// the category id or the channel category id.
//
// Threads: any thread. Each cache lookup and store is one step under the
// Lister's cache mutex, never held across the gateway call; two callers that
// miss one key both ask, and the later store wins. Never with the GIL held.
// The client's credential errors pass through unchanged, nothing cached.
#include <string_view>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::market {
class MarketApis;
}

namespace sh::lister {

// CategoryGuess, or {"error": text} ("账号接口不可用" without a client).
Json recommend_category(Lister& lister, const Json& title, const Json& image_infos, std::string_view account_id,
                        market::MarketApis* apis);

// The template's trimmed ids (completed from the recognition where it agrees),
// the recognition's CategoryGuess, or {"error": text}. `tpl` is only read.
Json ensure_category(Lister& lister, const Json& tpl, const Json& image_infos, std::string_view account_id,
                     market::MarketApis* apis);

}  // namespace sh::lister
