/*
 * Brings raw listing templates into one fixed shape, checks them for publishing and stores the
 * list. read_template holds the rules and passes each value to a TemplateSink; ToStruct gathers
 * them into a ListingTemplate, which to_json writes out and template_problem checks. The table
 * kFields ties this together: a position in it is at once the sink's field number, the record
 * view's member number and the place of the key in the output. save_templates runs the same
 * normalisation before its single store update.
 */
#include "lister/templates.h"

#include <cmath>
#include <exception>
#include <random>

#include <fmt/format.h>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "lister/lister_constants.h"
#include "lister/template_numbers.h"

namespace sh::lister {

namespace {

// Either this category id or the channel category id below marks a template as a service, which
// changes how stock_of fills in the stock.
constexpr std::string_view kServiceCatId = "50023914";
constexpr std::string_view kServiceChannelCatId = "201461105";
constexpr std::array<std::string_view, 6> kLocationKeys{"division_id", "prov", "city", "area", "poi", "gps"};

using T = ListingTemplate;
using K = TemplateField::Kind;
// The member pointers are filled by position (text, number, integer, flag), hence the nullptr
// before the one in use. The kind must match the pointer that is set, since to_json picks the
// pointer by kind and follows it without a test.
constexpr TemplateField kFields[] = {
    {"id", K::text, &T::id},
    {"name", K::text, &T::name},
    {"title", K::text, &T::title},
    {"desc", K::text, &T::desc},
    {"price", K::number, nullptr, &T::price},
    {"orig_price", K::number, nullptr, &T::orig_price},
    {"stock", K::integer, nullptr, nullptr, &T::stock},
    {"cat_id", K::text, &T::cat_id},
    {"cat_name", K::text, &T::cat_name},
    {"channel_cat_id", K::text, &T::channel_cat_id},
    {"tb_cat_id", K::text, &T::tb_cat_id},
    {"delivery", K::text, &T::delivery},
    {"postage", K::number, nullptr, &T::postage},
    {"can_self_pickup", K::flag, nullptr, nullptr, nullptr, &T::can_self_pickup},
    {"stuff_status", K::integer, nullptr, nullptr, &T::stuff_status},
    {"location", K::location},
    {"images", K::images},
    {"enabled", K::flag, nullptr, nullptr, nullptr, &T::enabled},
};
// The places of the fields the reading names.
enum F : size_t {
    // Must list the rows of kFields in the same order: f_price is 4 because "price" is the fifth
    // row. A row added in only one of the two places would make later fields read and write the
    // wrong member.
    f_id,
    f_name,
    f_title,
    f_desc,
    f_price,
    f_orig_price,
    f_stock,
    f_cat_id,
    f_cat_name,
    f_channel_cat_id,
    f_tb_cat_id,
    f_delivery,
    f_postage,
    f_can_self_pickup,
    f_stuff_status,
    f_location,
    f_images,
    f_enabled
};

// Derived from the table at compile time, so the names used to view a record cannot drift from
// kFields.
constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kFields)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kFields[i].key;
    return names;
}();

// A switch that only the boolean false turns off.
bool unless_false(const MemberRead& v) { return !(v.value().is_boolean() && !v.value().get<bool>()); }

// Texts and whole numbers are picture references; other kinds say nothing
// that could name a file or a link and are dropped, as are blank texts.
void add_image(const MemberRead& el, TemplateSink& sink) {
    if (el.is_text()) {
        // Stripping serves only the blank test; the reference is passed on with its outer blanks,
        // which is why it counts as unchanged.
        if (!py_strip(el.text()).empty()) sink.image(el.text(), el, true);
        return;
    }
    std::string ref;
    if (el.value().is_string()) ref = el.value().get<std::string>();
    else if (el.value().is_number_integer() || is_big_integer(el.value())) ref = lenient::host_text(el.value());
    else return;
    if (!py_strip(ref).empty()) sink.image(ref, el, false);
}

// str(v).strip() of a true-like value, "" for a false-like one.
void put_trimmed(TemplateSink& sink, size_t field, const MemberRead& v) {
    if (v.is_text()) {
        const std::string_view kept = py_strip(v.text());
        // Stripping only shortens, so equal lengths mean the text is untouched: " abc " goes from
        // 5 to 3 and is reported as changed.
        sink.text(field, kept, v, kept.size() == v.text().size());
    } else {
        sink.text(field, lenient::trimmed_text_or_empty(v.value()), v, false);
    }
}

// str(v) of a true-like value, "" for a false-like one.
template <typename Put>
void put_text(const MemberRead& v, Put put) {
    if (v.is_text()) put(v.text(), true);
    else put(lenient::text_or_empty(v.value()), false);
}

// Collects the values into a struct. It copies each text, so the result does not depend on the
// record it was read from, and it ignores the source member and the unchanged flag. A field number
// must belong to the kind of the method called, or the member pointer is null.
struct ToStruct final : TemplateSink {
    ListingTemplate t;
    void text(size_t field, std::string_view value, const MemberRead&, bool) override {
        t.*kFields[field].text = value;
    }
    void number(size_t field, double value) override { t.*kFields[field].number = value; }
    void integer(size_t field, const Json& value) override { t.*kFields[field].integer = value; }
    void flag(size_t field, bool value) override { t.*kFields[field].flag = value; }
    void location(size_t key, std::string_view value, const MemberRead&, bool) override { t.location[key] = value; }
    void image(std::string_view ref, const MemberRead&, bool) override { t.images.emplace_back(ref); }
};

Json stock_of(const MemberRead& raw, bool service) {
    // An unreadable stock becomes 0 and so takes the same branch as zero or a negative one.
    Json stock = template_int(raw, 0);
    // For 0 or -3 a service gets DEFAULT_SERVICE_STOCK and other goods get 1. A service with a
    // stock of exactly 1 is raised to that default too, while 5 stays 5 for both. The sign is
    // asked through whole_sign because the stock may be an integer beyond 64 bits.
    if (whole_sign(stock) <= 0) return service ? DEFAULT_SERVICE_STOCK : 1;
    if (service && stock == 1) return DEFAULT_SERVICE_STOCK;
    return stock;
}

// The amount as the input holds it is not finite: NaN, an infinity, a text
// the host reads as one ("inf", "1e999"), or an integer too large for a double.
bool non_finite_input(const MemberRead& v) {
    if (v.value().is_boolean()) return false;
    const auto x = float_unbounded(v);
    // A value that is no number at all gives an empty x and is not reported; it simply reads as
    // the default.
    return x && !std::isfinite(*x);
}

}  // namespace

std::span<const TemplateField> template_fields() { return kFields; }
MemberNames template_names() { return kNames; }
MemberNames template_location_names() { return kLocationKeys; }

NonFiniteInput read_template(const RecordView& src, TemplateSink& sink) {
    NonFiniteInput out;
    const MemberRead cat = src.member(f_cat_id), channel = src.member(f_channel_cat_id), id = src.member(f_id);
    const auto trimmed_is = [](const MemberRead& v, std::string_view want) {
        return v.is_text() ? py_strip(v.text()) == want : lenient::trimmed_text_or_empty(v.value()) == want;
    };
    // Settled from the trimmed ids before the stock is read, because stock_of needs the answer.
    const bool service = trimmed_is(cat, kServiceCatId) || trimmed_is(channel, kServiceChannelCatId);
    // Unlike the other top-level texts, the id is kept untrimmed, so an id of blanks stays as it
    // is.
    put_text(id, [&](std::string_view s, bool own) { sink.text(f_id, s, id, own); });
    for (size_t field : {f_name, f_title, f_desc, f_cat_name, f_tb_cat_id, f_delivery})
        put_trimmed(sink, field, src.member(field));
    put_trimmed(sink, f_cat_id, cat);
    put_trimmed(sink, f_channel_cat_id, channel);
    const MemberRead orig_price = src.member(f_orig_price), postage = src.member(f_postage);
    sink.number(f_price, template_float(src.member(f_price), 0.0));
    sink.number(f_orig_price, template_float(orig_price, 0.0));
    // Asked of the raw member, since template_float has already turned an infinity into 0.0 and
    // the number alone no longer shows it.
    out.orig_price = non_finite_input(orig_price);
    sink.integer(f_stock, stock_of(src.member(f_stock), service));
    sink.number(f_postage, template_float(postage, 0.0));
    out.postage = non_finite_input(postage);
    sink.flag(f_can_self_pickup, unless_false(src.member(f_can_self_pickup)));
    sink.integer(f_stuff_status, template_int(src.member(f_stuff_status), 100));
    const bool located = src.member_record(f_location, kLocationKeys, [&](const RecordView& loc) {
        for (size_t i = 0; i < kLocationKeys.size(); ++i) {
            const MemberRead v = loc.member(i);
            put_text(v, [&](std::string_view s, bool own) { sink.location(i, s, v, own); });
        }
    });
    // Without a location record the sink is still told six empty texts, which keeps the promise
    // that it hears each key in order.
    if (!located)
        for (size_t i = 0; i < kLocationKeys.size(); ++i) sink.location(i, "", MemberRead(), false);
    src.member_list(f_images, [&](const ListView& images) {
        for (size_t i = 0; i < images.size(); ++i) add_image(images.element(i), sink);
    });
    sink.flag(f_enabled, unless_false(src.member(f_enabled)));
    return out;
}

ListingTemplate read_listing_template(const RecordView& t) {
    ToStruct sink;
    sink.t.refused_input = read_template(t, sink);
    // The explicit move is needed: a member of a local object is not moved by a plain return and
    // would be copied.
    return std::move(sink.t);
}

ListingTemplate read_listing_template(const Json& t) { return read_listing_template(JsonRecordView(t, kNames)); }

Json to_json(const ListingTemplate& t) {
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(std::size(kFields));
    // the keys are distinct and in their order: appended without a lookup
    for (const TemplateField& f : kFields) {
        switch (f.kind) {
            case K::text: fields.emplace_back(f.key, t.*f.text); break;
            case K::number: fields.emplace_back(f.key, t.*f.number); break;
            case K::integer: fields.emplace_back(f.key, t.*f.integer); break;
            case K::flag: fields.emplace_back(f.key, t.*f.flag); break;
            case K::location: {
                Json loc = Json::object();
                auto& members = loc.get_ref<Json::object_t&>();
                members.reserve(kLocationKeys.size());
                for (size_t i = 0; i < kLocationKeys.size(); ++i) members.emplace_back(kLocationKeys[i], t.location[i]);
                fields.emplace_back(f.key, std::move(loc));
                break;
            }
            case K::images: fields.emplace_back(f.key, Json(t.images)); break;
        }
    }
    return out;
}

// The Json result does not carry refused_input: an infinite postage is plain 0 here and would pass
// a later check. To have such an amount refused, validate the raw value or keep the struct.
Json normalize_template(const Json& t) { return to_json(read_listing_template(JsonRecordView(t, kNames))); }

Json templates_of(const Json& listing) {
    Json out = Json::array();
    const Json& stored = lenient::member_or_null(listing, "templates");
    if (!stored.is_array()) return out;
    for (const Json& t : stored) out.push_back(normalize_template(t));
    return out;
}

std::string new_template_id() {
    // version 4: random bits with the version and variant fields set; the
    // first ten digits lie before the version digit, so all are random
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        // Two 64-bit draws fill the 16 bytes, lowest byte first.
        const std::uint64_t r = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    // Replaces the upper half of the byte by 4, the version: 0xAB becomes 0x4B. The next line sets
    // the top two bits of byte 8 to binary 10, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex;
    for (std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
    // Ten digits are bytes 0 to 4, that is 40 random bits.
    return hex.substr(0, 10);
}

Json save_templates(host::ConfigStore& store, const Json& templates) {
    Json result = Json::array();
    // Anything but an array leaves the result empty, and the update below still runs, replacing
    // the saved list with an empty one.
    if (templates.is_array()) {
        for (const Json& t : templates) {
            Json tpl = normalize_template(t);
            if (tpl["id"].get_ref<const std::string&>().empty()) tpl["id"] = new_template_id();
            // Both texts are already trimmed, so a name or title of blanks counts as missing.
            if (tpl["name"].get_ref<const std::string&>().empty() && tpl["title"].get_ref<const std::string&>().empty())
                continue;
            result.push_back(std::move(tpl));
        }
    }
    try {
        store.update(Json{{"listing", Json{{"templates", result}}}});
    } catch (const std::exception& e) {
        log_warning("保存模板失败: {}", host::shown_error(e));
    }
    return result;
}

std::optional<std::string> validate_template(const Json& raw) { return validate_template(JsonRecordView(raw, kNames)); }

std::optional<std::string> validate_template(const RecordView& raw) {
    return template_problem(read_listing_template(raw));
}

std::optional<std::string> template_problem(const ListingTemplate& t) {
    // Lengths are counted in characters, not bytes: ten Chinese characters count as 10 although
    // they take 30 bytes in UTF-8.
    const size_t title_chars = utf8_length(t.title), desc_chars = utf8_length(t.desc), images = t.images.size();
    if (title_chars == 0) return "标题不能为空";
    if (title_chars > 30) return fmt::format("标题超长（当前 {} 字，闲鱼限制 30 字）", title_chars);
    if (desc_chars > 5000) return fmt::format("描述超长（当前 {} 字，限制 5000 字）", desc_chars);
    // Written as a negated comparison so that a NaN put into the struct by a caller fails as well.
    if (!(t.price > 0)) return "价格必须大于 0";
    if (t.price > MAX_AMOUNT) return "价格超上限（99999999）";
    // An original price of 0 stands for none and is let through; 50 against a price of 80 is
    // refused. A non-finite input reads as 0, passes here and is caught by the next test.
    if (t.orig_price != 0 && t.orig_price < t.price) return "原价不能低于现价";
    // a non-finite amount reads as 0 once normalised: refused from the input
    if (t.refused_input.orig_price || t.orig_price > MAX_AMOUNT) return "原价超上限（99999999）";
    if (t.refused_input.postage || t.postage < 0 || t.postage > MAX_AMOUNT) return "运费超出范围（0~99999999）";
    if (images == 0) return "至少需要一张商品图片";
    if (images > 9) return fmt::format("图片最多 9 张（当前 {} 张）", images);
    return std::nullopt;
}

}  // namespace sh::lister
