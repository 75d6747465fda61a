#include "lister/copy_source.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/lister_constants.h"
#include "lister/price_rule.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr size_t kErrorChars = 200;
constexpr std::string_view kDetailFailed = "获取商品信息失败";

// The first value of the names, read at the detail's top level, that is
// there at all: not missing, null, an empty text or an empty list (0, false
// and an empty record are found, and then stand for nothing).
const Json* pick(const Json& detail, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        const Json* v = lenient::find_member(detail, name);
        if (!v || v->is_null()) continue;
        if (v->is_string() && v->get_ref<const std::string&>().empty()) continue;
        if (v->is_array() && v->empty()) continue;
        return v;
    }
    return nullptr;
}

// A picked value that is present and true-like, or nothing.
const Json* usable(const Json* v) { return v && lenient::is_present(*v) ? v : nullptr; }

std::string text_of(const Json* v) { return v ? lenient::host_text(*v) : std::string(); }

double price_of(const Json* v) {
    if (!v) return 0.0;
    return readable_price(*v).value_or(0.0);
}

std::int64_t stock_of(const Json* v) {
    if (!v) return 1;
    try {
        return lenient::exact_int(*v);
    } catch (const std::exception&) {
        return 1;  // a decimal text, a non-finite or too large number, a record
    }
}

Json pictures_of(const Json* v) {
    Json out = Json::array();
    if (!v) return out;
    std::vector<Json> refs;
    if (v->is_array()) refs.assign(v->begin(), v->end());
    else refs.push_back(*v);  // one text (or any single value) is a list of one
    for (const Json& ref : refs) {
        std::string text;
        if (ref.is_object()) {
            for (std::string_view key : {"url", "picUrl", "imageUrl"})
                if (const Json* link = lenient::truthy_member(ref, key)) {
                    text = lenient::host_text(*link);
                    break;
                }
        } else if (lenient::is_present(ref)) {
            text = lenient::host_text(ref);
        }
        if (std::string link = web_picture(text); !link.empty()) out.push_back(std::move(link));
    }
    return out;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && py_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::string web_picture(std::string_view ref) {
    // a link needs a host right after its "//"
    auto has_host = [](std::string_view rest) { return !rest.empty() && rest[0] != '/' && rest[0] != '\\'; };
    // the scheme in lower case: the picture upload takes only that form for a link
    for (std::string_view scheme : {"https://", "http://"})
        if (starts_with_nocase(ref, scheme)) {
            std::string_view rest = ref.substr(scheme.size());
            return has_host(rest) ? std::string(scheme) + std::string(rest) : std::string();
        }
    if (ref.starts_with("//") && has_host(ref.substr(2))) return "https:" + std::string(ref);
    return {};
}

Json copy_template_of(const Json& detail, const std::string& item_id) {
    Json t = Json::object();
    t["name"] = "复制自 " + item_id;
    t["title"] = text_of(usable(pick(detail, {"title", "itemTitle", "subject"})));
    t["desc"] = text_of(usable(pick(detail, {"desc", "description", "itemDesc"})));
    t["price"] = price_of(usable(pick(detail, {"price", "soldPrice", "currentPrice"})));
    t["orig_price"] = price_of(usable(pick(detail, {"originalPrice", "origPrice"})));
    t["stock"] = stock_of(usable(pick(detail, {"quantity", "stock", "inventory"})));
    t["category_id"] = text_of(usable(pick(detail, {"categoryId", "catId", "category_id"})));
    t["images"] = pictures_of(usable(pick(detail, {"images", "picUrls", "imageUrls"})));
    t["enabled"] = true;
    return t;
}

Json fetch_source_item(Lister& lister, const std::string& account_id, const std::string& item_id) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return Json{{"error", client.refusal(NO_CLIENT_ERROR)}};
    const Json detail = client.apis->get_item_info(Json(item_id));
    if (!lenient::is_present(detail) || !detail.is_object()) return Json{{"error", kDetailFailed}};
    if (const Json* err = lenient::find_member(detail, "error")) {
        const std::string text = lenient::is_present(*err) ? lenient::host_text(*err) : std::string(kDetailFailed);
        return Json{{"error", std::string(utf8_prefix(text, kErrorChars))}};
    }
    Json out = Json::object();
    out["ok"] = true;
    out["template"] = copy_template_of(detail, item_id);
    return out;
}

}  // namespace sh::lister
