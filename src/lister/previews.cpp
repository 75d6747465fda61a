/*
 * Gathers what the template editor shows before a submission, using an account's market client
 * where one is needed. Recognition runs as a chain: the pictures are handled first, then the
 * recommendation is asked with the resulting infos, and those infos are returned even when no
 * category comes back. An address, whether the template's own or looked up, counts only if it has
 * a division_id. Refusals come back as a record with an "error" text, and no function here needs
 * another to have run first.
 */
#include "lister/previews.h"

#include "base/lenient.h"
#include "base/utf8.h"
#include "lister/images.h"
#include "lister/lister_constants.h"
#include "lister/payload.h"
#include "lister/templates.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr size_t kErrorChars = 200;
constexpr std::string_view kNoPicture = "图片不可用：";
constexpr std::string_view kNoTitle = "请先填写商品标题，类目识别依赖标题";
constexpr std::string_view kRecognitionFailed = "类目识别失败";
constexpr std::string_view kLocationFailed = "获取默认地址失败";
constexpr std::string_view kCategoryPlaceholder = "(待AI识别)";
constexpr std::string_view kAddressPlaceholder = "(待取默认地址)";
constexpr std::string_view kPicturePlaceholder = "(上传后填入CDN地址)";

// An answer that is not a record, null included, counts as lacking the key, so callers can pass a
// gateway answer without checking its shape first.
bool has_text(const Json& record, std::string_view key) {
    return record.is_object() && lenient::is_present(lenient::member_or_null(record, key));
}

// The answer's own error when it is a record that has one, else `fallback`,
// as text of at most 200 characters.
std::string error_text(const Json& answer, std::string_view fallback) {
    const Json* err = lenient::find_member(answer, "error");
    const std::string text = err ? lenient::host_text(*err) : std::string(fallback);
    return std::string(utf8_prefix(text, kErrorChars));
}

}  // namespace

Json recognize(Lister& lister, const Json& title, const Json& images, const std::string& account_id, bool upload) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return Json{{"error", client.refusal(NO_CLIENT_ERROR)}};
    // With `upload` false a null client is passed here. The account still needs a client in that
    // case, because the recommendation below uses it.
    const Json uploaded = upload_images(images, upload ? client.apis.get() : nullptr);
    const Json& infos = uploaded["infos"];
    const Json& errors = uploaded["errors"];
    if (infos.empty()) {
        std::string message(kNoPicture);
        // Quotes at most two errors: "a", "b" and "c" give the prefix followed by "a; b". With no
        // errors the message is the prefix alone.
        for (size_t i = 0; i < errors.size() && i < 2; ++i) {
            if (i) message += "; ";
            message += lenient::host_text(errors[i]);
        }
        return Json{{"error", message}};
    }
    // Tested after the pictures, so a request that lacks both a usable picture and a title gets
    // the picture message.
    if (!lenient::is_present(title)) return Json{{"error", kNoTitle}};
    const Json guess = client.apis->recommend_category(title, infos);
    // The cat_id alone decides success. The infos go out with the failure too, so the caller does
    // not lose the result of the picture step.
    if (!has_text(guess, "cat_id")) {
        Json out = Json::object();
        out["error"] = error_text(guess, kRecognitionFailed);
        out["image_infos"] = infos;
        return out;
    }
    Json out = Json::object();
    out["ok"] = true;
    out["category"] = guess;
    out["image_infos"] = infos;
    // Some pictures may have failed while at least one succeeded; that is still ok, and their
    // errors travel beside it.
    out["image_errors"] = errors;
    return out;
}

Json locate(Lister& lister, const std::string& account_id) {
    const ports::AccountClient client = lister.apis_for(account_id);
    if (!client.apis) return Json{{"error", client.refusal(NO_CLIENT_ERROR)}};
    const Json loc = client.apis->get_default_location();
    if (!has_text(loc, "division_id")) return Json{{"error", error_text(loc, kLocationFailed)}};
    return Json{{"ok", true}, {"location", loc}};
}

Json preview_payload(Lister& lister, const Json& tpl, const std::string& account_id) {
    const ListingTemplate normal = read_listing_template(tpl);
    // Checked before the address lookup, so a template with a problem costs no request.
    if (auto problem = template_problem(normal)) return Json{{"error", *problem}};
    const Json t = to_json(normal);

    // Id and name are filled separately: a template with cat_id "123" and an empty cat_name shows
    // "123" beside the placeholder name.
    auto or_placeholder = [&](std::string_view key) {
        std::string v = t[std::string(key)].get<std::string>();
        return v.empty() ? std::string(kCategoryPlaceholder) : v;
    };
    Json cat = Json::object();
    cat["cat_id"] = or_placeholder("cat_id");
    cat["cat_name"] = or_placeholder("cat_name");
    cat["channel_cat_id"] = t["channel_cat_id"];
    cat["tb_cat_id"] = t["tb_cat_id"];

    Json loc = t["location"];
    if (!has_text(loc, "division_id")) {
        const ports::AccountClient client = lister.apis_for(account_id);
        if (client.apis) {
            // a failed lookup is not reported: the placeholder stands in
            Json found = client.apis->get_default_location();
            if (has_text(found, "division_id")) loc = std::move(found);
        }
    }
    if (!has_text(loc, "division_id")) {
        // The record is replaced as a whole, so address parts from a template without a
        // division_id never appear beside the placeholder.
        loc = Json::object();
        loc["division_id"] = kAddressPlaceholder;
        for (const char* key : {"prov", "city", "area", "poi", "gps"}) loc[key] = "";
    }
    Json picture = Json::object();
    picture["url"] = kPicturePlaceholder;
    picture["width"] = 0;
    picture["height"] = 0;
    // One placeholder picture of size 0 is passed as the uploaded pictures, since nothing is
    // uploaded for a preview.
    const Json payload = build_payload(lister, t, nullptr, "", PayloadInputs{Json::array({picture}), cat, loc});
    return Json{{"ok", true}, {"payload", payload}};
}

}  // namespace sh::lister
