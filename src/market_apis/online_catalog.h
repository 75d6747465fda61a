#pragma once
// The account's own on-sale list: one card as an OnlineItem, one page as a
// record, and the page walk with its caps and its repeat guard.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/json.h"
#include "market_apis/records.h"

namespace sh::market {

inline constexpr std::int64_t kCatalogPageSize = 20;
inline constexpr std::int64_t kCatalogMaxPages = 50;
inline constexpr std::int64_t kCatalogMaxLimit = 1000;
inline constexpr const char* kCatalogNoUserId = "缺少账号 userId（unb），无法拉取在售列表";
inline constexpr const char* kCatalogBadShape = "在售列表返回结构异常";

// _extract_my_item: nothing when the card is not an object or has no id.
std::optional<OnlineItem> extract_my_item(const Json& card_data);

// The page record {"items": [...], "next_page": bool} of one gateway result
// (or {"error": ...} when the result is not a record or carries an error).
// `topItem` counts on page 1 only.
Json my_items_page(const Json& result, std::int64_t page);

// list_all_my_items over `fetch_page(page, page_size)`, which answers like
// list_my_items: {"items": [...], "pages": n} or page 1's {"error": ...}.
// `complete`, when given, is set to whether the walk read the whole list:
// only when the last page read announced no further page (and added
// something new, or held nothing) and the limit cut nothing. A walk ended by
// the limit, the page bound, a failed page or a page of repeats is not.
using CatalogPageFetch = std::function<Json(std::int64_t page, std::int64_t page_size)>;
Json walk_all_my_items(std::int64_t limit, const CatalogPageFetch& fetch_page, bool* complete = nullptr);

}  // namespace sh::market
