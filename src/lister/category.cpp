/*
 * Decides which category ids a listing is published under. ensure_category returns the template's
 * own ids at once when it has both a category id and a channel category id. Otherwise it goes
 * through recommend_category, which looks in the Lister's cache before it asks the client. The
 * answer then fills the gaps in the template's ids, supplies a matching candidate, or replaces the
 * ids altogether. A failed recognition becomes an error record if the template has no category id
 * of its own; otherwise it is logged and the template's ids are returned.
 */
#include "lister/category.h"

#include <array>
#include <mutex>

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

constexpr std::string_view kNoClient = "账号接口不可用";
constexpr std::string_view kFailed = "类目识别失败";
constexpr std::array<const char*, 4> kIdKeys{"cat_id", "cat_name", "channel_cat_id", "tb_cat_id"};

// The record's "error" as text, or `fallback` when it is empty or has none.
std::string error_text(const Json& r, std::string_view fallback) {
    const Json* e = lenient::is_present(r) ? lenient::find_member(r, "error") : nullptr;
    return e ? lenient::host_text(*e) : std::string(fallback);
}

// Both functions build their error answers here, so the cut to 200 holds for the client's error
// text as well as for the fixed ones.
Json error_record(const std::string& text) { return Json{{"error", std::string(utf8_prefix(text, 200))}}; }

std::string cat_id_of(const Json& r) { return lenient::member_text_if_truthy(r, "cat_id"); }

}  // namespace

Json recommend_category(Lister& lister, const Json& title, const Json& image_infos, std::string_view account_id,
                        market::MarketApis* apis) {
    // Account "a1" with the title " Lamp " gives "a1|Lamp". The pictures are not part of the key,
    // so the same title asked again with other pictures gets the stored answer.
    const std::string key = std::string(account_id) + "|" + lenient::trimmed_text_or_empty(title);
    if (!account_id.empty()) {
        // The lookup comes before the client test, so a stored answer is served even when `apis`
        // is null. The returned copy is made while the lock is still held.
        std::lock_guard lk(lister.cache_mutex());
        if (auto it = lister.cat_cache.find(key); it != lister.cat_cache.end()) return *it;
    }
    if (!apis) return error_record(std::string(kNoClient));
    Json r = apis->recommend_category(title, image_infos);
    // An answer without a category id falls through to the error record and is not stored, so the
    // next call with this title asks again.
    if (r.is_object() && lenient::truthy_member(r, "cat_id")) {
        if (!account_id.empty()) {
            std::lock_guard lk(lister.cache_mutex());
            lister.cat_cache[key] = r;
        }
        return r;
    }
    return error_record(error_text(r, kFailed));
}

Json ensure_category(Lister& lister, const Json& tpl, const Json& image_infos, std::string_view account_id,
                     market::MarketApis* apis) {
    Json work = Json::object();
    // Every key is set, with an empty text where the template has none, because the reads below
    // expect all four members to be there as strings.
    for (const char* key : kIdKeys) work[key] = lenient::member_trimmed_if_truthy(tpl, key);
    // Json objects keep insertion order here: the four keys in their order
    const std::string cat_id = work["cat_id"].get<std::string>();
    const std::string cat_name = work["cat_name"].get<std::string>();
    // A missing cat_name or tb_cat_id does not cause a recognition by itself. Past this line, a
    // template that has a category id is known to lack its channel category id.
    if (!cat_id.empty() && !work["channel_cat_id"].get_ref<const std::string&>().empty()) return work;

    const Json title = lenient::is_present(lenient::member_or_null(tpl, "title")) ? tpl["title"] : Json("");
    Json rec = recommend_category(lister, title, image_infos, account_id, apis);
    const std::string rec_id = rec.is_object() && lenient::truthy_member(rec, "cat_id") ? cat_id_of(rec) : "";
    if (rec_id.empty()) {
        // With no id on either side there is nothing to publish under, so the recognition's error
        // is handed on. With a template id the failure is only logged, and `work` goes back with
        // its channel category id still empty.
        if (cat_id.empty()) return error_record(error_text(rec, kFailed));
        const Json* e = lenient::find_member(rec, "error");
        const std::string why = e && lenient::is_present(*e) ? lenient::host_text(*e) : "";
        log_warning("类目渠道值补齐失败，仍按模板 catId={} 发布：{}", cat_id, utf8_prefix(why, 120));
        return work;
    }
    // A template without a category id takes the whole recognition, even if it carried a name or a
    // channel category id.
    if (cat_id.empty()) return rec;
    // Both sides agree on the category: empty texts from the recognition overwrite nothing, and
    // the template's own name wins over the recognised one. This is the one path that adds
    // "confidence" to the template's ids, null when the recognition gave none.
    if (rec_id == cat_id) {
        if (auto ch = lenient::member_text_if_truthy(rec, "channel_cat_id"); !ch.empty()) work["channel_cat_id"] = ch;
        if (auto tb = lenient::member_text_if_truthy(rec, "tb_cat_id"); !tb.empty()) work["tb_cat_id"] = tb;
        if (cat_name.empty()) work["cat_name"] = lenient::member_text_if_truthy(rec, "cat_name");
        work["confidence"] = lenient::member_or_null(rec, "confidence");
        return work;
    }
    const std::string wanted = cat_name.empty() ? cat_id : cat_name;
    const Json& candidates = lenient::member_or_null(rec, "candidates");
    if (candidates.is_array()) {
        for (const Json& c : candidates) {
            const Json& name = lenient::member_or_null(c, "cat_name");
            const Json& id = lenient::member_or_null(c, "cat_id");
            // A candidate matches by name or by id, and the first match in list order is used. A
            // template with id "50" and name "Lamps" matches a candidate "Lamps" with id "77": the
            // result keeps "50" and takes the candidate's channel category id. Without a template
            // name, the id is compared with the candidate's name too.
            const bool hit = (name.is_string() && name.get_ref<const std::string&>() == wanted) ||
                             (id.is_string() && id.get_ref<const std::string&>() == cat_id);
            if (!hit) continue;
            const std::string channel = lenient::member_text_if_truthy(c, "channel_cat_id");
            log_info("模板类目 {} 命中候选，按候选补齐渠道类目 {}（保留 catId={}）", wanted, channel, cat_id);
            work["channel_cat_id"] = channel;
            if (auto tb = lenient::member_text_if_truthy(c, "tb_cat_id"); !tb.empty()) work["tb_cat_id"] = tb;
            return work;
        }
    }
    log_info("模板类目 {}/{} 与 AI 识别 {}/{} 不一致且候选里无同名项，以识别结果为准（它才带闲鱼的渠道类目路径）",
             cat_id, cat_name, rec_id, lenient::member_text_if_truthy(rec, "cat_name"));
    return rec;
}

}  // namespace sh::lister
