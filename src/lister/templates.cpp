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

constexpr std::string_view kServiceCatId = "50023914";
constexpr std::string_view kServiceChannelCatId = "201461105";
constexpr std::array<std::string_view, 6> kLocationKeys{"division_id", "prov", "city", "area", "poi", "gps"};

// A switch that only the boolean false turns off.
bool unless_false(const Json& v) { return !(v.is_boolean() && !v.get<bool>()); }

Json location_of(const Json& loc) {
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(kLocationKeys.size());
    const Json& src = loc.is_object() ? loc : lenient::empty_object();
    for (std::string_view key : kLocationKeys)
        fields.emplace_back(std::string(key), lenient::text_or_empty(lenient::member_or_null(src, key)));
    return out;
}

// Texts and whole numbers are picture references; other kinds say nothing
// that could name a file or a link and are dropped, as are blank texts.
Json images_of(const Json& images) {
    Json out = Json::array();
    if (!images.is_array()) return out;
    for (const Json& el : images) {
        std::string ref;
        if (el.is_string())
            ref = el.get<std::string>();
        else if (el.is_number_integer())
            ref = lenient::host_text(el);
        else
            continue;
        if (py_strip(ref).empty()) continue;
        out.push_back(std::move(ref));
    }
    return out;
}

std::int64_t stock_of(const Json& raw, bool service) {
    std::int64_t stock = template_int(raw, 0);
    if (stock <= 0) return service ? DEFAULT_SERVICE_STOCK : 1;
    if (service && stock == 1) return DEFAULT_SERVICE_STOCK;
    return stock;
}

// The amount as the input holds it is not finite: NaN, an infinity, or a
// text the host reads as one ("inf", "1e999").
bool non_finite_input(const Json& v) {
    if (v.is_boolean()) return false;
    const auto x = lenient::float_of(v);
    return x && !std::isfinite(*x);
}

}  // namespace

Json normalize_template(const Json& t) {
    const Json& src = t.is_object() ? t : lenient::empty_object();
    auto m = [&](std::string_view key) -> const Json& { return lenient::member_or_null(src, key); };
    auto trimmed = [&](std::string_view key) { return lenient::trimmed_text_or_empty(m(key)); };
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(18);
    // the keys are distinct and in their order: appended without a lookup
    auto put = [&](const char* key, Json value) { fields.emplace_back(key, std::move(value)); };
    std::string cat_id = trimmed("cat_id"), channel_cat_id = trimmed("channel_cat_id");
    const bool service = cat_id == kServiceCatId || channel_cat_id == kServiceChannelCatId;
    put("id", lenient::text_or_empty(m("id")));
    put("name", trimmed("name"));
    put("title", trimmed("title"));
    put("desc", trimmed("desc"));
    put("price", template_float(m("price"), 0.0));
    put("orig_price", template_float(m("orig_price"), 0.0));
    put("stock", stock_of(m("stock"), service));
    put("cat_id", std::move(cat_id));
    put("cat_name", trimmed("cat_name"));
    put("channel_cat_id", std::move(channel_cat_id));
    put("tb_cat_id", trimmed("tb_cat_id"));
    put("delivery", trimmed("delivery"));
    put("postage", template_float(m("postage"), 0.0));
    put("can_self_pickup", unless_false(m("can_self_pickup")));
    put("stuff_status", template_int(m("stuff_status"), 100));
    put("location", location_of(m("location")));
    put("images", images_of(m("images")));
    put("enabled", unless_false(m("enabled")));
    return out;
}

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
        const std::uint64_t r = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex;
    for (std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
    return hex.substr(0, 10);
}

Json save_templates(host::ConfigStore& store, const Json& templates) {
    Json result = Json::array();
    if (templates.is_array()) {
        for (const Json& t : templates) {
            Json tpl = normalize_template(t);
            if (tpl["id"].get_ref<const std::string&>().empty()) tpl["id"] = new_template_id();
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

std::optional<std::string> validate_template(const Json& raw) {
    const Json tpl = normalize_template(raw);
    const auto& title = tpl["title"].get_ref<const std::string&>();
    const auto& desc = tpl["desc"].get_ref<const std::string&>();
    const double price = tpl["price"].get<double>(), orig_price = tpl["orig_price"].get<double>();
    const double postage = tpl["postage"].get<double>();
    const auto& images = tpl["images"];
    if (title.empty()) return "标题不能为空";
    if (auto n = utf8_length(title); n > 30) return fmt::format("标题超长（当前 {} 字，闲鱼限制 30 字）", n);
    if (auto n = utf8_length(desc); n > 5000) return fmt::format("描述超长（当前 {} 字，限制 5000 字）", n);
    if (!(price > 0)) return "价格必须大于 0";
    if (price > MAX_AMOUNT) return "价格超上限（99999999）";
    if (orig_price != 0 && orig_price < price) return "原价不能低于现价";
    // a non-finite amount reads as 0 once normalised: refused from the input
    const Json& src = raw.is_object() ? raw : lenient::empty_object();
    if (non_finite_input(lenient::member_or_null(src, "orig_price")) || orig_price > MAX_AMOUNT)
        return "原价超上限（99999999）";
    if (non_finite_input(lenient::member_or_null(src, "postage")) || postage < 0 || postage > MAX_AMOUNT)
        return "运费超出范围（0~99999999）";
    if (images.empty()) return "至少需要一张商品图片";
    if (images.size() > 9) return fmt::format("图片最多 9 张（当前 {} 张）", images.size());
    return std::nullopt;
}

}  // namespace sh::lister
