#include "lister/payload.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pycoerce.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/category.h"
#include "lister/images.h"
#include "lister/lister_constants.h"
#include "lister/listing_config.h"
#include "lister/templates.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

const Json& at(const Json& r, std::string_view key) { return lenient::member_or_null(r, key); }
bool present(const Json& r, std::string_view key) { return lenient::is_present(at(r, key)); }

// The member when non-empty, else the empty text; taken unchanged.
Json unchanged_or_empty(const Json& r, std::string_view key) { return present(r, key) ? at(r, key) : Json(""); }

std::string error_text(const Json& r, std::string_view fallback) {
    const Json* e = lenient::is_present(r) ? lenient::find_member(r, "error") : nullptr;
    return e ? lenient::host_text(*e) : std::string(fallback);
}

Json error_record(std::string text) { return Json{{"error", std::move(text)}}; }

Json picture(const Json& info, bool major) {
    Json p = Json::object();
    auto& f = p.get_ref<Json::object_t&>();
    f.emplace_back("extraInfo", Json{{"isH", "false"}, {"isT", "false"}, {"raw", "false"}});
    f.emplace_back("isQrCode", false);
    const Json* url = lenient::find_member(info, "url");
    f.emplace_back("url", url && !url->is_null() ? *url : Json(""));
    auto num = [&](const char* key) {
        const Json* v = lenient::find_member(info, key);
        return v && !v->is_null() ? *v : Json(0);
    };
    f.emplace_back("heightSize", num("height"));
    f.emplace_back("widthSize", num("width"));
    f.emplace_back("major", major);
    f.emplace_back("type", 0);
    f.emplace_back("status", "done");
    return p;
}

Json post_fee(std::string_view mode, double postage) {
    Json fee = Json::object();
    auto& f = fee.get_ref<Json::object_t&>();
    const bool free = mode == "包邮";
    const bool freight = free || mode == "按距离计费" || mode == "一口价";
    f.emplace_back("canFreeShipping", free);
    f.emplace_back("supportFreight", freight);
    f.emplace_back("onlyTakeSelf", false);
    if (mode == "一口价") f.emplace_back("postPriceInCent", to_cent(postage));
    if (mode == "按距离计费") f.emplace_back("templateId", "-100");
    else if (!free) f.emplace_back("templateId", "0");
    return fee;
}

Json address(const Json& L) {
    const Json* all = lenient::truthy_member(L, "all");
    const Json& S = all && all->is_array() ? (*all)[0] : L;
    Json a = Json::object();
    auto& f = a.get_ref<Json::object_t&>();
    f.emplace_back("area", unchanged_or_empty(S, "area"));
    f.emplace_back("city", unchanged_or_empty(S, "city"));
    std::string division;
    if (present(S, "divisionId")) division = lenient::host_text(at(S, "divisionId"));
    else if (present(L, "division_id")) division = lenient::host_text(at(L, "division_id"));
    f.emplace_back("divisionId", division);
    Json gps = "";
    if (present(L, "gps")) gps = at(L, "gps");
    else if (present(S, "longitude"))
        gps = lenient::host_text(at(S, "longitude")) + "," +
              (present(S, "latitude") ? lenient::host_text(at(S, "latitude")) : std::string());
    f.emplace_back("gps", std::move(gps));
    f.emplace_back("poiId", present(S, "poiId") ? Json(lenient::host_text(at(S, "poiId"))) : Json(""));
    Json poi = "";
    if (present(S, "poi")) poi = at(S, "poi");
    else if (present(S, "poiName")) poi = at(S, "poiName");
    else if (present(L, "poi")) poi = at(L, "poi");
    f.emplace_back("poiName", std::move(poi));
    f.emplace_back("prov", unchanged_or_empty(S, "prov"));
    return a;
}

// An amount as the template holds it; nothing when it reads as no number.
std::optional<double> amount(const Json& v) {
    if (!lenient::is_present(v)) return 0.0;
    return lenient::float_of(v);
}

}  // namespace

std::string to_cent(const Json& v) {
    if (!lenient::is_present(v)) return "0";
    std::optional<double> x;
    if (v.is_boolean()) x = 1.0;
    else if (v.is_number()) x = v.get<double>();
    else if (is_big_integer(v)) x = lenient::float_of(v);  // beyond a double it throws, as the host's float() does
    else if (v.is_string()) x = py_float_from_text(v.get_ref<const std::string&>());
    if (!x || !std::isfinite(*x)) return "0";
    const double cents = std::nearbyint(*x * 100.0);  // the default rounding mode: half to even
    if (!std::isfinite(cents) || cents == 0) return "0";
    return fmt::format("{:.0f}", cents);  // exact digits of the double, no integer in between
}

Json get_location(Lister& lister, std::string_view account_id, market::MarketApis* apis) {
    const std::string key(account_id);
    if (!key.empty()) {
        std::lock_guard lk(lister.cache_mutex());
        if (auto it = lister.loc_cache.find(key); it != lister.loc_cache.end()) return *it;
    }
    if (!apis) return error_record("账号接口不可用");
    Json r = apis->get_default_location();
    if (r.is_object() && present(r, "division_id")) {
        if (!key.empty()) {
            std::lock_guard lk(lister.cache_mutex());
            lister.loc_cache[key] = r;
        }
        return r;
    }
    return error_record(std::string(utf8_prefix(error_text(r, "获取默认地址失败"), 200)));
}

Json build_payload(Lister& lister, const Json& tpl, market::MarketApis* apis, std::string_view account_id,
                   const PayloadInputs& in) {
    // the four settings it reads, not the section with its list and templates
    const Json section =
        listing_members(*lister.config(), {"delivery", "postage", "dry_run", "upload_images_in_dry_run"});

    // the delivery mode and the postage it would send, read before anything
    // leaves the process so that a bad amount stops the build first
    std::string mode = lenient::text_or_empty(at(tpl, "delivery"));
    if (mode.empty()) mode = lenient::text_or_empty(at(section, "delivery"));
    if (mode.empty()) mode = "无需邮寄";
    const auto tpl_postage = amount(at(tpl, "postage"));
    double postage = tpl_postage.value_or(0.0);
    if (!present(tpl, "postage")) postage = lenient::float_or_zero(at(section, "postage"));
    const auto price = amount(at(tpl, "price")), orig_price = amount(at(tpl, "orig_price"));
    if (!price || !std::isfinite(*price)) return error_record("价格无效");
    if (*price > MAX_AMOUNT) return error_record("价格超上限（99999999）");
    if (!orig_price || !std::isfinite(*orig_price) || *orig_price > MAX_AMOUNT)
        return error_record("原价超上限（99999999）");
    if (mode == "一口价" && (!tpl_postage || !std::isfinite(postage) || postage < 0 || postage > MAX_AMOUNT))
        return error_record("运费超出范围（0~99999999）");

    Json infos = in.image_infos;
    if (infos.is_null()) {
        const bool real = !lenient::is_present(at(section, "dry_run")) || lenient::is_present(at(section, "upload_images_in_dry_run"));
        Json up = upload_images(at(tpl, "images"), real ? apis : nullptr);
        infos = std::move(up["infos"]);
        const Json& errors = up["errors"];
        if (!errors.empty()) {
            Json first = Json::array();
            for (size_t i = 0; i < errors.size() && i < 3; ++i) first.push_back(errors[i]);
            log_warning("模板[{}] 图片问题: {}", lenient::host_text(at(tpl, "name")), py_repr(first));
        }
    }
    Json pictures = Json::array();
    if (infos.is_array())
        for (size_t i = 0; i < infos.size(); ++i) pictures.push_back(picture(infos[i], i == 0));

    Json cat = in.cat_info.is_object() ? in.cat_info : Json::object();
    if (!present(cat, "cat_id")) {
        if (present(tpl, "cat_id")) {
            cat = Json::object();
            for (const char* key : {"cat_id", "cat_name", "channel_cat_id", "tb_cat_id"}) cat[key] = at(tpl, key);
        } else {
            cat = recommend_category(lister, at(tpl, "title"), infos, account_id, apis);
        }
    }
    if (!present(cat, "cat_id")) return error_record("类目未确定：" + error_text(cat, "请先点「AI 识别分类」"));
    if (!present(cat, "channel_cat_id"))
        log_warning("类目 {} 缺 channelCatId，发布很可能被闲鱼以「渠道类目路径查询失败」拒绝",
                    lenient::host_text(at(cat, "cat_id")));

    Json loc = in.location.is_object() ? in.location : Json::object();
    if (!present(loc, "division_id")) {
        const Json& own = at(tpl, "location");
        loc = present(own, "division_id") ? own : get_location(lister, account_id, apis);
    }
    if (!present(loc, "division_id")) return error_record("发布地址未获取到：" + error_text(loc, "账号无默认地址"));

    Json prices = Json::object();
    if (*price > 0) prices["priceInCent"] = to_cent(*price);
    if (*orig_price > 0) prices["origPriceInCent"] = to_cent(*orig_price);
    Json cat_dto = Json::object();
    cat_dto["catId"] = unchanged_or_empty(cat, "cat_id");
    static constexpr std::pair<const char*, const char*> kCatKeys[] = {
        {"cat_name", "catName"}, {"channel_cat_id", "channelCatId"}, {"tb_cat_id", "tbCatId"}};
    for (const auto& [from, to] : kCatKeys) {
        const Json* v = lenient::find_member(cat, from);
        cat_dto[to] = v ? *v : Json("");
    }
    const Json& stock = at(tpl, "stock");
    const std::string quantity = lenient::is_present(stock) ? std::to_string(lenient::host_int(stock)) : "1";

    Json out = Json::object();
    auto& f = out.get_ref<Json::object_t&>();
    f.reserve(18);
    f.emplace_back("freebies", false);
    f.emplace_back("itemTypeStr", "b");
    f.emplace_back("quantity", quantity);
    f.emplace_back("simpleItem", "true");
    f.emplace_back("imageInfoDOList", std::move(pictures));
    f.emplace_back("itemTextDTO",
                   Json{{"desc", at(tpl, "desc")}, {"title", at(tpl, "title")}, {"titleDescSeparate", true}});
    f.emplace_back("itemLabelExtList", Json::array());
    f.emplace_back("itemPriceDTO", std::move(prices));
    f.emplace_back("userRightsProtocols", Json::array({Json{{"enable", false}, {"serviceCode", "SKILL_PLAY_NO_MIND"}}}));
    f.emplace_back("itemPostFeeDTO", post_fee(mode, postage));
    f.emplace_back("itemAddrDTO", address(loc));
    f.emplace_back("defaultPrice", !(*price > 0));
    f.emplace_back("itemCatDTO", std::move(cat_dto));
    f.emplace_back("onlyTakeSelf", lenient::is_present(at(tpl, "can_self_pickup")));
    f.emplace_back("uniqueCode", std::string(PUBLISH_UNIQUE_CODE));
    f.emplace_back("sourceId", std::string(PUBLISH_SCENE));
    f.emplace_back("bizcode", std::string(PUBLISH_SCENE));
    f.emplace_back("publishScene", std::string(PUBLISH_SCENE));
    return out;
}

}  // namespace sh::lister
