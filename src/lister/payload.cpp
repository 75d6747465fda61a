/*
 * Turns a template, its settings and whatever the caller supplies into one publish payload, or
 * into an error record. build_payload wraps the Json inputs in views and a writer, then hands them
 * to build_payload_with, which settles the amounts first, then pictures, category and address, and
 * writes only once all of them are known. Category and address travel as callbacks, so a view over
 * a temporary record is used only while that record lives. The writer opens records from constant
 * shapes, and the code then overwrites just the members it has values for. get_location shares the
 * Lister's address cache under its mutex.
 */
#include "lister/payload.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/lenient.h"
#include "base/log.h"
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

// The fallback serves for an empty record or one without the key "error". An "error" that is there
// is turned to text whatever it holds, a null included.
std::string error_text(const Json& r, std::string_view fallback) {
    const Json* e = lenient::is_present(r) ? lenient::find_member(r, "error") : nullptr;
    return e ? lenient::host_text(*e) : std::string(fallback);
}

Json error_record(std::string text) { return Json{{"error", std::move(text)}}; }

// An amount as the template holds it; nothing when it reads as no number,
// an infinity when it is too large for a double.
std::optional<double> amount(const MemberRead& v) {
    // A missing or empty amount counts as 0, so only a value that is there but cannot be read
    // gives nothing and can be refused.
    if (!is_present(v)) return 0.0;
    return float_unbounded(v);
}

using W = PayloadWord;

// The names stand in the order of TplField, whose values index the view made from this table. A
// name added to one must be added to the other at the same place, or members are read under the
// wrong name.
constexpr std::string_view kTemplateNames[] = {"delivery", "postage",        "price",          "orig_price", "cat_id",
                                               "cat_name", "channel_cat_id", "tb_cat_id",      "location",   "title",
                                               "desc",     "stock",          "can_self_pickup"};
enum TplField : size_t {
    t_delivery,
    t_postage,
    t_price,
    t_orig_price,
    t_cat_id,
    t_cat_name,
    t_channel_cat_id,
    t_tb_cat_id,
    t_location,
    t_title,
    t_desc,
    t_stock,
    t_can_self_pickup
};
// Same pairing with CatField; kTemplateCategory below follows this order too.
constexpr std::string_view kCategoryNames[] = {"cat_id", "cat_name", "channel_cat_id", "tb_cat_id"};
enum CatField : size_t { c_cat_id, c_cat_name, c_channel_cat_id, c_tb_cat_id };
// the template's ids in the category's places
constexpr size_t kTemplateCategory[] = {t_cat_id, t_cat_name, t_channel_cat_id, t_tb_cat_id};
// L (the address record) and S (its first "all" entry, else L itself) share the names
constexpr std::string_view kLocationNames[] = {"all",        "division_id", "gps",      "poi",   "area",    "city",
                                               "divisionId", "longitude",   "latitude", "poiId", "poiName", "prov"};
// Indexes kLocationNames. Both spellings of the division id are needed: l_division_id decides
// whether an address is usable, while l_divisionId is preferred for the text that is sent.
enum LocField : size_t {
    l_all,
    l_division_id,
    l_gps,
    l_poi,
    l_area,
    l_city,
    l_divisionId,
    l_longitude,
    l_latitude,
    l_poiId,
    l_poiName,
    l_prov
};
constexpr std::string_view kPictureNames[] = {"url", "height", "width"};
enum PicField : size_t { p_url, p_height, p_width };

// Narrower than "not present": a value that is merely empty is not null, so write_picture still
// copies it over the shape's default.
bool is_null(const MemberRead& m) { return !m.is_text() && m.value().is_null(); }

using S = ShapeMember;
using SK = ShapeMember::Kind;

// A picture: its link, or "" for none; its sizes, or 0 for none; the first is the major one.
constexpr ShapeMember kPictureShape[] = {
    {W::extraInfo},
    {W::isQrCode, SK::flag},
    {W::url, SK::word, W::empty},
    {W::heightSize, SK::integer},
    {W::widthSize, SK::integer},
    {W::major, SK::flag},
    {W::type, SK::integer},
    {W::status, SK::word, W::done},
};
// These three are the text "false", not truth values.
constexpr ShapeMember kExtraInfoShape[] = {
    {W::isH, SK::word, W::text_false}, {W::isT, SK::word, W::text_false}, {W::raw, SK::word, W::text_false}};
// A flag's value is the fourth initializer, so W::empty only fills the place of the unused word
// before it.
constexpr ShapeMember kTextShape[] = {{W::desc}, {W::title}, {W::titleDescSeparate, SK::flag, W::empty, true}};
constexpr ShapeMember kRightsShape[] = {{W::enable, SK::flag}, {W::serviceCode, SK::word, W::skill_play_no_mind}};
constexpr ShapeMember kAddressShape[] = {{W::area, SK::word, W::empty},       {W::city, SK::word, W::empty},
                                         {W::divisionId, SK::word, W::empty}, {W::gps, SK::word, W::empty},
                                         {W::poiId, SK::word, W::empty},      {W::poiName, SK::word, W::empty},
                                         {W::prov, SK::word, W::empty}};
constexpr ShapeMember kCategoryShape[] = {{W::catId, SK::word, W::empty},
                                          {W::catName, SK::word, W::empty},
                                          {W::channelCatId, SK::word, W::empty},
                                          {W::tbCatId, SK::word, W::empty}};
// Members left as null here are placeholders that write_payload fills on each build. The flags are
// false until written, and the order of this table is the order of the payload's keys.
constexpr ShapeMember kPayloadShape[] = {
    {W::freebies, SK::flag},
    {W::itemTypeStr, SK::word, W::b},
    {W::quantity},
    {W::simpleItem, SK::word, W::text_true},
    {W::imageInfoDOList},
    {W::itemTextDTO},
    {W::itemLabelExtList},
    {W::itemPriceDTO},
    {W::userRightsProtocols},
    {W::itemPostFeeDTO},
    {W::itemAddrDTO},
    {W::defaultPrice, SK::flag},
    {W::itemCatDTO},
    {W::onlyTakeSelf, SK::flag},
    {W::uniqueCode, SK::word, W::unique_code},
    {W::sourceId, SK::word, W::scene},
    {W::bizcode, SK::word, W::scene},
    {W::publishScene, SK::word, W::scene},
};

void write_picture(PayloadWriter& w, const RecordView& info, bool major) {
    w.open_shaped(W::empty, kPictureShape);
    w.open_shaped(W::extraInfo, kExtraInfoShape);  // a new record for every picture, as the host may change one
    w.close();
    // A null or missing link or size leaves the shape's default in place: "" for the link, 0 for a
    // size.
    if (const MemberRead url = info.member(p_url); !is_null(url)) w.member(W::url, url);
    if (const MemberRead h = info.member(p_height); !is_null(h)) w.member(W::heightSize, h);
    if (const MemberRead wd = info.member(p_width); !is_null(wd)) w.member(W::widthSize, wd);
    if (major) w.flag(W::major, true);
    w.close();
}

// What each mode gives: 包邮 is free with freight and no template; 按距离计费 has freight and the
// template "-100"; 一口价 has freight, the postage in cents and the template "0"; another mode, such
// as 无需邮寄, has no freight and the template "0".
void write_post_fee(PayloadWriter& w, std::string_view mode, double postage) {
    const bool free = mode == "包邮";
    const bool freight = free || mode == "按距离计费" || mode == "一口价";
    // Five is the largest count, reached by 一口价: three flags, the price and the template.
    w.open_record(W::itemPostFeeDTO, 5);
    w.flag(W::canFreeShipping, free);
    w.flag(W::supportFreight, freight);
    w.flag(W::onlyTakeSelf, false);
    if (mode == "一口价") w.text(W::postPriceInCent, to_cent(postage));
    if (mode == "按距离计费") w.word(W::templateId, W::template_distance);
    else if (!free) w.word(W::templateId, W::text_zero);
    w.close();
}

// Each member of the address is "" unless written.
void write_address(PayloadWriter& w, const RecordView& L, const RecordView& S) {
    w.open_shaped(W::itemAddrDTO, kAddressShape);
    if (const MemberRead v = S.member(l_area); is_present(v)) w.member(W::area, v);
    if (const MemberRead v = S.member(l_city); is_present(v)) w.member(W::city, v);
    // The entry's own id wins; the outer record's division_id steps in only when the entry has
    // none.
    if (const MemberRead d = S.member(l_divisionId); is_present(d)) w.text_of(W::divisionId, d);
    else if (const MemberRead d2 = L.member(l_division_id); is_present(d2)) w.text_of(W::divisionId, d2);
    // A ready gps text is taken from the outer record only. Otherwise it is joined from the entry,
    // longitude first: 120.1 and 30.2 give "120.1,30.2". A missing latitude leaves the comma at
    // the end.
    if (const MemberRead gps = L.member(l_gps); is_present(gps)) {
        w.member(W::gps, gps);
    } else if (const MemberRead lng = S.member(l_longitude); is_present(lng)) {
        const MemberRead lat = S.member(l_latitude);
        w.text(W::gps, text_or_empty(lng) + "," + text_or_empty(lat));
    }
    if (const MemberRead id = S.member(l_poiId); is_present(id)) w.text_of(W::poiId, id);
    // The name is sought in three places, the entry's poi, its poiName, then the outer record's
    // poi. When S is L itself the third look repeats the first and finds nothing new.
    if (const MemberRead poi = S.member(l_poi); is_present(poi)) w.member(W::poiName, poi);
    else if (const MemberRead name = S.member(l_poiName); is_present(name)) w.member(W::poiName, name);
    else if (const MemberRead own = L.member(l_poi); is_present(own)) w.member(W::poiName, own);
    if (const MemberRead v = S.member(l_prov); is_present(v)) w.member(W::prov, v);
    w.close();
}

// The address of a record: its own members, or those of the first entry of
// a non-empty "all" list where it has one.
void write_address(PayloadWriter& w, const RecordView& L) {
    // Set inside the callback, so that a missing or empty list falls through to the second call,
    // where the record serves as both L and S. Without it the address would be written twice.
    bool from_all = false;
    L.member_list(l_all, [&](const ListView& all) {
        if (all.size() == 0) return;
        from_all = true;
        all.element_record(0, kLocationNames, [&](const RecordView& S) { write_address(w, L, S); });
    });
    if (!from_all) write_address(w, L, L);
}

// The category's id when it has one, the other three as the record holds
// them (a null kept); "" for what it lacks.
void write_category(PayloadWriter& w, const RecordView& cat) {
    w.open_shaped(W::itemCatDTO, kCategoryShape);
    // An empty id keeps the "" of the shape, unlike the three below, which are skipped only when
    // absent.
    if (const MemberRead id = cat.member(c_cat_id); is_present(id)) w.member(W::catId, id);
    for (auto [field, key] : {std::pair{c_cat_name, W::catName}, std::pair{c_channel_cat_id, W::channelCatId},
                              std::pair{c_tb_cat_id, W::tbCatId}})
        if (const MemberRead v = cat.member(field); !v.is_absent()) w.member(key, v);
    w.close();
}

// The stock's whole number in digits, beyond 64 bits too (the marketplace
// answers for what it accepts); what int() refuses raises as it does.
std::string quantity_of(const MemberRead& stock) {
    // A template without a stock offers one item.
    if (!is_present(stock)) return "1";
    const Json v = stock.is_text() ? Json(std::string(stock.text())) : stock.value();
    // Tried first so that digits beyond 64 bits survive; host_int takes what is left, and what it
    // throws leaves the build.
    if (const auto whole = py_whole_of(v)) return lenient::host_text(*whole);
    return std::to_string(lenient::host_int(v));
}

// The delivery mode and the amounts the payload sends, read before anything
// leaves the process; or the text of the refusal of a bad amount.
struct PayloadTerms {
    std::string mode;
    double postage = 0.0, price = 0.0, orig_price = 0.0;
};

// Gives either terms fit to send or the refusal text, the first failing check deciding: price,
// then original price, then postage. It touches neither the writer nor the sources.
std::variant<PayloadTerms, std::string> payload_terms(const RecordView& tpl, const Json& settings) {
    PayloadTerms terms;
    terms.mode = text_or_empty(tpl.member(t_delivery));
    // The template's mode goes first, then the settings' one, then 无需邮寄.
    if (terms.mode.empty()) terms.mode = lenient::text_or_empty(at(settings, "delivery"));
    if (terms.mode.empty()) terms.mode = "无需邮寄";
    const MemberRead own_postage = tpl.member(t_postage);
    // Kept apart from terms.postage, where an unreadable postage has already become 0. The check
    // for 一口价 below needs to tell the two cases apart.
    const auto tpl_postage = amount(own_postage);
    terms.postage = tpl_postage.value_or(0.0);
    // The settings' postage stands in only when the template has none, not when the template's is
    // unreadable.
    if (!is_present(own_postage)) terms.postage = lenient::float_or_zero(at(settings, "postage"));
    const auto price = amount(tpl.member(t_price)), orig_price = amount(tpl.member(t_orig_price));
    // Finiteness is tested before the limit because a NaN compares false with everything and would
    // slip past it. Zero and negative prices pass and are later treated as no price; a price equal
    // to MAX_AMOUNT passes too.
    if (!price || !std::isfinite(*price)) return "价格无效";
    if (*price > MAX_AMOUNT) return "价格超上限（99999999）";
    if (!orig_price || !std::isfinite(*orig_price) || *orig_price > MAX_AMOUNT) return "原价超上限（99999999）";
    // Postage is judged for this mode alone, as no other mode sends it: an unreadable postage
    // under 包邮 does not stop the build.
    if (terms.mode == "一口价" &&
        (!tpl_postage || !std::isfinite(terms.postage) || terms.postage < 0 || terms.postage > MAX_AMOUNT))
        return "运费超出范围（0~99999999）";
    terms.price = *price;
    terms.orig_price = *orig_price;
    return terms;
}

// Calls fn with the caller's category, else with the template's, and returns true; false means fn
// was not called. fn runs inside because the remapped view is a temporary that ends with the call.
bool with_known_category(const RecordView& given, const RecordView& tpl, RecordFn fn) {
    if (is_present(given.member(c_cat_id))) {
        fn(given);
        return true;
    }
    if (!is_present(tpl.member(t_cat_id))) return false;
    // a record of the template's four ids, each copied over whether it has it or not
    fn(RemappedView(tpl, kTemplateCategory, true));
    return true;
}

// The same contract for the address. The caller's record is used whole or not at all; its members
// are never mixed with the template's.
bool with_known_location(const RecordView& given, const RecordView& tpl, RecordFn fn) {
    if (is_present(given.member(l_division_id))) {
        fn(given);
        return true;
    }
    bool known = false;
    tpl.member_record(t_location, kLocationNames, [&](const RecordView& own) {
        // A template address without a division_id leaves known false, so the caller goes on to
        // look one up.
        if (!is_present(own.member(l_division_id))) return;
        known = true;
        fn(own);
    });
    return known;
}

// The category lacks a channel id (the build warns, and sends it empty).
bool lacks_channel(const RecordView& cat) { return !is_present(cat.member(c_channel_cat_id)); }

// Needs all its inputs settled, since it has no way to refuse. Each open must meet its close in
// reverse order, or later members land in the wrong record.
void write_payload(PayloadWriter& w, const PayloadTerms& terms, const RecordView& tpl, const ListView& infos,
                   const RecordView& cat, const RecordView& loc) {
    w.open_shaped(W::empty, kPayloadShape);
    // May throw on an unreadable stock with the payload already open, so a writer whose build
    // threw holds only a partial payload.
    w.text(W::quantity, quantity_of(tpl.member(t_stock)));
    w.open_list(W::imageInfoDOList, infos.size());
    for (size_t i = 0; i < infos.size(); ++i)
        infos.element_record(i, kPictureNames, [&](const RecordView& info) { write_picture(w, info, i == 0); });
    w.close();
    w.open_shaped(W::itemTextDTO, kTextShape);
    // Written even when the template lacks it, which sends null.
    w.member(W::desc, tpl.member(t_desc));
    w.member(W::title, tpl.member(t_title));
    w.close();
    w.open_list(W::itemLabelExtList, 0);
    w.close();
    // Without a positive amount the record stays empty, and a missing price is signalled by
    // defaultPrice further down.
    w.open_record(W::itemPriceDTO, 2);
    if (terms.price > 0) w.text(W::priceInCent, to_cent(terms.price));
    if (terms.orig_price > 0) w.text(W::origPriceInCent, to_cent(terms.orig_price));
    w.close();
    w.open_list(W::userRightsProtocols, 1);
    // Opened and closed at once: the shape's defaults are the whole record.
    w.open_shaped(W::empty, kRightsShape);
    w.close();
    w.close();
    write_post_fee(w, terms.mode, terms.postage);
    write_address(w, loc);
    if (!(terms.price > 0)) w.flag(W::defaultPrice, true);
    write_category(w, cat);
    // Only ever raised to true; the shape supplies the false. This is the payload's own flag,
    // apart from the one of the same name in the post fee.
    if (is_present(tpl.member(t_can_self_pickup))) w.flag(W::onlyTakeSelf, true);
    w.close();
}

// Whether the road takes a category and an address without asking for them.
bool category_known(const RecordView& given, const RecordView& tpl) {
    // Must make the same tests as with_known_category, as must location_known with
    // with_known_location. If they drift apart, the road could ask sources that cannot fetch, or
    // stop when it had all it needed.
    return is_present(given.member(c_cat_id)) || is_present(tpl.member(t_cat_id));
}

bool location_known(const RecordView& given, const RecordView& tpl) {
    if (is_present(given.member(l_division_id))) return true;
    bool known = false;
    tpl.member_record(t_location, kLocationNames,
                      [&](const RecordView& own) { known = is_present(own.member(l_division_id)); });
    return known;
}

// The sources of the core's build: the pictures uploaded (for real unless
// in dry run without upload_images_in_dry_run), the Lister's cached
// recognition and address lookup, all through the account's client.
class CoreSources final : public PayloadSources {
public:
    // The Lister, template, settings and account id are held by reference or view and must outlive
    // this object. The picture list is copied, as pictures() replaces it.
    CoreSources(Lister& lister, const Json& tpl, const Json& infos, market::MarketApis* apis,
                std::string_view account_id, const Json& settings)
        : lister_(lister), tpl_(tpl), infos_(infos), apis_(apis), account_id_(account_id), settings_(settings) {}
    bool can_fetch() const override { return true; }
    Json pictures() override {
        // A dry run withholds the client from the upload unless upload_images_in_dry_run is set.
        const bool real = !lenient::is_present(at(settings_, "dry_run")) ||
                          lenient::is_present(at(settings_, "upload_images_in_dry_run"));
        Json up = upload_images(at(tpl_, "images"), real ? apis_ : nullptr);
        const Json& errors = up["errors"];
        // Picture errors are logged, the first three at most, and do not stop the build.
        if (!errors.empty()) {
            Json first = Json::array();
            for (size_t i = 0; i < errors.size() && i < 3; ++i) first.push_back(errors[i]);
            log_warning("模板[{}] 图片问题: {}", lenient::host_text(at(tpl_, "name")), py_repr(first));
        }
        // Kept for category(), which recognises from the title and these pictures. So pictures()
        // has to run before it when the caller gave none.
        infos_ = std::move(up["infos"]);
        return infos_;
    }
    Json category() override { return recommend_category(lister_, at(tpl_, "title"), infos_, account_id_, apis_); }
    Json location() override { return get_location(lister_, account_id_, apis_); }

private:
    Lister& lister_;
    const Json& tpl_;
    Json infos_;  // given, or uploaded here
    market::MarketApis* apis_;
    std::string_view account_id_;
    const Json& settings_;
};

}  // namespace

// Accepts numbers, numeric text and true, which counts as 1 and gives "100". What cannot be used
// becomes "0" rather than an error, so limits have to be checked beforehand, as payload_terms
// does.
std::string to_cent(const Json& v) {
    if (!lenient::is_present(v)) return "0";
    std::optional<double> x;
    if (v.is_boolean()) x = 1.0;
    else if (v.is_number()) x = v.get<double>();
    else if (is_big_integer(v)) x = lenient::float_unbounded(v);  // beyond a double: no usable amount
    else if (v.is_string()) x = py_float_from_text(v.get_ref<const std::string&>());
    if (!x || !std::isfinite(*x)) return "0";
    // For example 12.5 gives 1250, while 0.125 gives exactly 12.5 cents and rounds to the even 12.
    const double cents = std::nearbyint(*x * 100.0);  // the default rounding mode: half to even
    // A finite amount can still overflow here: 1e307 times 100 is infinite and gives "0". An
    // amount of -0.001 rounds to -0, which equals 0, so no minus sign gets out.
    if (!std::isfinite(cents) || cents == 0) return "0";
    // a whole number: below 2^53 its integer has the same digits
    if (std::fabs(cents) < 0x1p53) return std::to_string(static_cast<std::int64_t>(cents));
    return fmt::format("{:.0f}", cents);  // exact digits of the double, no integer in between
}

Json get_location(Lister& lister, std::string_view account_id, market::MarketApis* apis) {
    const std::string key(account_id);
    // An empty account id skips the cache both ways, as different accounts would otherwise share
    // one entry.
    if (!key.empty()) {
        std::lock_guard lk(lister.cache_mutex());
        if (auto it = lister.loc_cache.find(key); it != lister.loc_cache.end()) return *it;
    }
    // Comes after the cache, so a known address is served even without a client.
    if (!apis) return error_record("账号接口不可用");
    Json r = apis->get_default_location();
    // Only an answer with a division_id is stored; a failure is not remembered, and the next call
    // asks again.
    if (r.is_object() && present(r, "division_id")) {
        if (!key.empty()) {
            // The lock is taken anew, so two threads that both missed may both ask the gateway,
            // and the later store wins.
            std::lock_guard lk(lister.cache_mutex());
            lister.loc_cache[key] = r;
        }
        return r;
    }
    return error_record(std::string(utf8_prefix(error_text(r, "获取默认地址失败"), 200)));
}

// Lists the very arrays given to open_shaped, so a writer can recognise a shape by its address. A
// new shape has to be added here as well.
std::span<const RecordShape> payload_shapes() {
    static constexpr RecordShape kShapes[] = {kPictureShape, kExtraInfoShape, kTextShape,   kRightsShape,
                                              kAddressShape, kCategoryShape,  kPayloadShape};
    return kShapes;
}

// The returned order matters as much as the names: the road reads views by the enum positions
// above.
MemberNames payload_template_names() { return kTemplateNames; }
MemberNames payload_category_names() { return kCategoryNames; }
MemberNames payload_location_names() { return kLocationNames; }
MemberNames payload_picture_names() { return kPictureNames; }

Json payload_settings(host::ConfigStore& store) {
    // the four settings it reads, not the section with its list and templates
    return listing_members(store, {"delivery", "postage", "dry_run", "upload_images_in_dry_run"});
}

bool build_payload_with(PayloadWriter& w, const Json& settings, const RecordView& tpl, const ListView* infos,
                        const RecordView& given_cat, const RecordView& given_loc, PayloadSources& sources) {
    // Tested before any write, because a caller that gets false builds again elsewhere and needs
    // this writer untouched.
    if (!sources.can_fetch() && (!infos || !category_known(given_cat, tpl) || !location_known(given_loc, tpl)))
        return false;
    // the delivery mode and the postage it would send, read before anything
    // leaves the process so that a bad amount stops the build first
    auto read_terms = payload_terms(tpl, settings);
    if (auto* refused = std::get_if<std::string>(&read_terms)) {
        w.refusal(*refused);
        return true;
    }
    const PayloadTerms& terms = std::get<PayloadTerms>(read_terms);
    // The fetched list, its view and the reference chosen below must all last until write_payload
    // has run. They do, as the callbacks run before this function returns.
    const Json fetched_infos = infos ? Json() : sources.pictures();
    const JsonListView fetched_view(fetched_infos);
    const ListView& pictures = infos ? *infos : fetched_view;

    // The rest of the road once a category is found: settle the address, then write. Nothing has
    // reached the writer before that, so a refusal here still stands alone.
    const auto on_category = [&](const RecordView& cat) {
        if (lacks_channel(cat))
            log_warning("类目 {} 缺 channelCatId，发布很可能被闲鱼以「渠道类目路径查询失败」拒绝",
                        text_or_empty(cat.member(c_cat_id)));
        const auto write = [&](const RecordView& loc) { write_payload(w, terms, tpl, pictures, cat, loc); };
        if (with_known_location(given_loc, tpl, write)) return;
        const Json fetched = sources.location();
        // An error record has no division_id, so one test covers both a failed lookup and an
        // incomplete answer.
        if (!present(fetched, "division_id"))
            return w.refusal("发布地址未获取到：" + error_text(fetched, "账号无默认地址"));
        write(JsonRecordView(fetched, kLocationNames));
    };
    // True even if the address was then refused: the result says that the writer holds an answer,
    // not that it is a payload.
    if (with_known_category(given_cat, tpl, on_category)) return true;
    const Json fetched = sources.category();
    if (!present(fetched, "cat_id")) {
        w.refusal("类目未确定：" + error_text(fetched, "请先点「AI 识别分类」"));
        return true;
    }
    on_category(JsonRecordView(fetched, kCategoryNames));
    return true;
}

Json build_payload(Lister& lister, const Json& tpl, market::MarketApis* apis, std::string_view account_id,
                   const PayloadInputs& in, const Json* settings) {
    // Declared before the sources, which keep a reference to it.
    const Json section = settings ? *settings : payload_settings(*lister.config());
    CoreSources sources(lister, tpl, in.image_infos, apis, account_id, section);
    const JsonListView given_infos(in.image_infos);
    JsonPayloadWriter w;
    // A null list asks for an upload, while an empty one is taken as given and yields a payload
    // without pictures. The result is not checked because CoreSources can always fetch.
    build_payload_with(w, section, JsonRecordView(tpl, kTemplateNames),
                       in.image_infos.is_null() ? nullptr : &given_infos, JsonRecordView(in.cat_info, kCategoryNames),
                       JsonRecordView(in.location, kLocationNames), sources);
    return w.take();
}

}  // namespace sh::lister
