#pragma once
// The copy source: one marketplace item, read through the account that owns
// it, as a template of the listing-template kind that a copy submission
// carries to the copy executor (the nine keys name, title, desc, price,
// orig_price, stock, category_id, images, enabled, in that order). It only
// reads: nothing is stored, cached or logged.
//
// Pictures: only web links (http or https; "//host/..." is read as
// "https://host/...") are kept. A local, share or device path, or another
// scheme, in marketplace data is dropped, so that a copy never uploads a file
// of this machine.
//
// Threads: any thread, without the GIL (the provider and the gateway are
// called); no lock is taken.
#include <string>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

// {"ok": true, "template": ...}, or {"error": text}: "账号凭证不可用" without
// a client, the detail's error cut to 200 characters, or "获取商品信息失败".
Json fetch_source_item(Lister&, const std::string& account_id, const std::string& item_id);

// The copy template of one item detail (the part after the fetch).
Json copy_template_of(const Json& detail, const std::string& item_id);

// The picture link kept from one reference found in marketplace data, or "".
std::string web_picture(std::string_view ref);

}  // namespace sh::lister
