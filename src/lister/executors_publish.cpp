// Publish and copy: one template on one account, along one road (pictures,
// category, address, payload, the throttled submission with its multi-stock
// fallback). The dry-run switch is read once per target and decides the
// whole road, so a flip midway never sends the real road on without a client;
// it is read once more after the throttle's wait (up to a minute), so that a
// rehearsal turned on meanwhile sends nothing: the target is then recorded
// as a rehearsal.
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "lister/category.h"
#include "lister/executors.h"
#include "lister/images.h"
#include "lister/lister.h"
#include "lister/listing_config.h"
#include "lister/payload.h"
#include "lister/task_run.h"
#include "lister/templates.h"
#include "market_apis/market_apis.h"

namespace sh::lister {

namespace {

// Both roads run the same steps. Copy differs in that its rehearsal never uploads pictures, a
// template problem is reported as one of the source item, the warnings for failed pictures and a
// failed publish are not logged, and the success text leaves out the category.
enum class Road { publish, copy };

std::string cut(const std::string& text, size_t n) { return std::string(utf8_prefix(text, n)); }

// An empty text is how the callers read "no error", so an error member holding a false-like value
// counts as none here.
std::string error_of(const Json& rec) { return lenient::member_text_if_truthy(rec, "error"); }

// The template's stock as a whole number, beyond 64 bits too (a missing,
// zero or false value is 1); nothing for what is no whole number.
std::optional<Json> stock_of(const Json& tpl) {
    const Json& v = lenient::member_or_null(tpl, "stock");
    if (!lenient::is_present(v)) return Json(1);
    return py_whole_of(v);
}

// Zero, negative and non-whole stocks answer false, so the stock is lowered to 1 only from 2
// upwards. The sign is taken through whole_sign because the number may not fit 64 bits.
bool above_one(const std::optional<Json>& stock) { return stock && whole_sign(*stock) > 0 && *stock != 1; }

std::string joined_errors(const Json& errors) {
    std::string out;
    size_t n = 0;
    for (const Json& e : lenient::elements_of(errors)) {
        // Stops at the third entry: errors a, b, c give "a; b".
        if (n++ == 2) break;
        if (!out.empty()) out += "; ";
        out += lenient::host_text(e);
    }
    return out;
}

// Keeps the same two-entry limit as joined_errors but returns the values themselves, for logging
// as a list.
Json first_errors(const Json& errors) {
    Json out = Json::array();
    for (const Json& e : lenient::elements_of(errors)) {
        if (out.size() == 2) break;
        out.push_back(e);
    }
    return out;
}

Json category_of(const Json& tpl) {
    Json cat = Json::object();
    for (const char* k : {"cat_id", "cat_name", "channel_cat_id", "tb_cat_id"})
        cat[k] = lenient::member_or_null(tpl, k);
    return cat;
}

// The payload a rehearsal can build without asking the marketplace: what
// only the marketplace would give stands in as a placeholder, so every check
// of the payload's own amounts runs as on the real road.
Json placeholder_payload(Lister& lister, const Json& tpl, const std::string& account_id) {
    Json cat = category_of(tpl);
    // Without a cat_id the whole category is replaced, so a cat_name the template carries alone is
    // dropped as well.
    if (lenient::member_text_if_truthy(cat, "cat_id").empty())
        cat = Json{{"cat_id", "(待AI识别)"}, {"cat_name", "(待AI识别)"}, {"channel_cat_id", ""}, {"tb_cat_id", ""}};
    Json loc = lenient::member_or_null(tpl, "location");
    if (!loc.is_object()) loc = Json::object();
    if (lenient::member_text_if_truthy(loc, "division_id").empty())
        loc =
            Json{{"division_id", "(待取默认地址)"}, {"prov", ""}, {"city", ""}, {"area", ""}, {"poi", ""}, {"gps", ""}};
    const Json pics = Json::array({Json{{"url", "(待上传)"}, {"width", 0}, {"height", 0}}});
    return build_payload(lister, tpl, nullptr, account_id, PayloadInputs{pics, cat, loc});
}

void log_dry_run_check(const Json& tpl, const Json& payload, const std::string& label) {
    std::vector<std::string> keys;
    if (payload.is_object())
        for (const auto& [k, v] : payload.items()) keys.push_back(k);
    // Sorted so that the key list in the log does not depend on the order in which the payload was
    // built.
    std::sort(keys.begin(), keys.end());
    Json key_list = Json::array();
    for (auto& k : keys) key_list.push_back(k);
    const std::string delivery = lenient::member_text_if_truthy(tpl, "delivery");
    log_info("[演练] 账号「{}」发布参数体检：标题={} 价格={} 图片={}张 发货={} 报文键={}", label,
             py_repr_str(lenient::host_text(lenient::member_or_null(tpl, "title"))),
             lenient::host_text(lenient::member_or_null(tpl, "price")),
             lenient::elements_of(lenient::member_or_null(tpl, "images")).size(),
             delivery.empty() ? std::string("默认") : delivery, py_repr(key_list));
}

void publish_road(Lister& lister, const TaskPtr& task, const TargetPtr& target, Road road) {
    const Json& it = target->value;
    const std::string account_id = lenient::member_text_if_truthy(it, "account_id");
    const std::string account_name = lenient::member_text_if_truthy(it, "account_name");
    const std::string src_item_id = lenient::member_text_if_truthy(it, "src_item_id");
    const Json* raw_tpl = lenient::truthy_member(it, "template");
    // checked as read from the target's record, as every road checks it
    const ListingTemplate normal = read_listing_template(raw_tpl ? *raw_tpl : Json::object());
    // A working copy that may be changed: the submission lowers its stock to 1 and the rebuilt
    // payload reads it from here. The target's own record is not touched by that.
    Json tpl = to_json(normal);

    if (auto problem = template_problem(normal)) {
        return record_result(lister, task, target, false,
                             road == Road::copy ? "源商品信息不可用：" + *problem : *problem);
    }
    auto client = lister.apis_for(account_id);
    const std::string label = !account_name.empty() ? account_name : !client.name.empty() ? client.name : account_id;
    // Borrowed from client, which lives to the end of this function; the pointer must not outlive
    // it.
    market::MarketApis* apis = client.apis.get();
    const bool dry = rehearses(lister, task);  // once: it decides the whole road

    // Only a publish rehearsal with upload_images_in_dry_run set goes on to the picture, category
    // and location steps. It may do so without a client, as the null check further down applies to
    // the real road alone.
    const bool dry_uploads = road == Road::publish && dry &&
                             lenient::is_present(listing_member(*lister.config(), "upload_images_in_dry_run"));
    if (dry && !dry_uploads) {
        // a rehearsal refuses what the real road's payload would refuse
        const Json payload = placeholder_payload(lister, tpl, account_id);
        // Logged before the payload's error is looked at, so a refused rehearsal still leaves its
        // parameters in the log.
        if (road == Road::publish) log_dry_run_check(tpl, payload, label);
        if (!error_of(payload).empty()) return record_result(lister, task, target, false, cut(error_of(payload), 200));
        if (road == Road::copy) log_info("[演练] 将把源商品 {} 复制发布到账号「{}」", src_item_id, label);
        return record_rehearsal(lister, task, target);
    }
    if (!dry && !apis) return record_result(lister, task, target, false, client.refusal(NO_CLIENT_ERROR));

    const Json pictures = upload_images(lenient::member_or_null(tpl, "images"), apis);
    const Json infos = lenient::member_or(pictures, "infos", Json::array());
    const Json errors = lenient::member_or(pictures, "errors", Json::array());
    // Only a complete lack of usable pictures ends the road. With three pictures and one failure,
    // the listing goes on with the other two.
    if (!lenient::is_present(infos))
        return record_result(lister, task, target, false, "图片全部上传失败：" + joined_errors(errors));
    if (road == Road::publish && lenient::is_present(errors))
        log_warning("账号「{}」部分图片失败: {}", label, py_repr(first_errors(errors)));

    const Json cat = ensure_category(lister, tpl, infos, account_id, apis);
    if (!error_of(cat).empty())
        return record_result(lister, task, target, false, "类目识别失败：" + cut(error_of(cat), 150));

    Json loc = lenient::member_or_null(tpl, "location");
    if (!loc.is_object()) loc = Json::object();
    // A location without a division_id is replaced as a whole by the account's default, not merged
    // with it. The check after this catches a default that has no division_id either, and reports
    // the error it carries.
    if (lenient::member_text_if_truthy(loc, "division_id").empty()) loc = get_location(lister, account_id, apis);
    if (lenient::member_text_if_truthy(loc, "division_id").empty())
        return record_result(lister, task, target, false, "获取默认地址失败：" + cut(error_of(loc), 150));

    const Json payload = build_payload(lister, tpl, apis, account_id, PayloadInputs{infos, cat, loc});
    if (!error_of(payload).empty()) return record_result(lister, task, target, false, cut(error_of(payload), 200));
    if (dry) return record_rehearsal(lister, task, target);  // real uploads, nothing sent

    // Captures by reference, so a call made after the stock was set to 1 builds a payload with
    // stock 1, while pictures, category and location are reused without new uploads or lookups. It
    // must be called only while this function is running.
    auto rebuild = [&] { return build_payload(lister, tpl, apis, account_id, PayloadInputs{infos, cat, loc}); };
    // apis is not null here: a rehearsal has returned by now, and a real road without a client was
    // refused above.
    Submission sub = publish_maybe_single_stock(lister, task, tpl, label, payload, *apis, rebuild);
    if (sub.rehearsed) {
        log_info("[演练] 账号「{}」等待发布节流时已切换为演练模式，未提交", label);
        return record_rehearsal(lister, task, target);
    }
    const Json& res = sub.result;
    const std::string& note = sub.stock_note;
    // Tells a target whose request went out from one cancelled while waiting. It is recorded with
    // failures too, since a refused request was still submitted.
    const TargetRoad went = sub.sent ? TargetRoad::submitted : TargetRoad::none;
    const std::string item_id = extract_item_id(res);
    // Here the mere presence of an "error" key means failure, even with a null or empty value,
    // unlike in error_of. A reply without an item id still succeeds if it holds something:
    // {"data":{}} is a success with an empty id, {} is a failure.
    const bool ok = res.is_object() && !res.contains("error") && (!item_id.empty() || !res.empty());
    if (ok) {
        const std::string cat_name = lenient::member_text_if_truthy(cat, "cat_name");
        if (road == Road::copy) {
            log_info("复制发布成功 -> 账号「{}」商品 {}", label, item_id);
            return record_result(lister, task, target, true, "已提交" + note, item_id, went);
        }
        log_info("发布成功 -> 账号「{}」商品 {} 类目={}", label, item_id.empty() ? "(未返回ID)" : item_id, cat_name);
        const std::string shown = cat_name.empty() ? lenient::member_text_if_truthy(cat, "cat_id") : cat_name;
        return record_result(lister, task, target, true, "已提交（类目 " + shown + "）" + note, item_id, went);
    }
    const Json empty = Json::object();
    // A null or empty result is passed on as an empty object, so failure_text is given an object
    // in that case too.
    const std::string text = failure_text(lenient::is_present(res) ? res : empty);
    if (road == Road::publish) log_warning("发布失败 -> 账号「{}」: {}", label, text);
    record_result(lister, task, target, false, text, "", went);
}

}  // namespace

void do_publish(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    publish_road(lister, task, target, Road::publish);
}

void do_copy(Lister& lister, const TaskPtr& task, const TargetPtr& target) {
    publish_road(lister, task, target, Road::copy);
}

// The top level is searched before "data", and within each the keys go in the order itemId,
// item_id, id. False-like values are skipped: {"id":0,"data":{"itemId":"77"}} gives "77", while
// {"id":"5","data":{"itemId":"77"}} gives "5". An empty text means no id was found.
std::string extract_item_id(const Json& res) {
    if (!res.is_object()) return "";
    auto pick = [](const Json& rec) -> std::string {
        for (const char* k : {"itemId", "item_id", "id"}) {
            if (const Json* v = lenient::truthy_member(rec, k)) return lenient::host_text(*v);
        }
        return "";
    };
    if (auto top = pick(res); !top.empty()) return top;
    const Json& data = lenient::member_or_null(res, "data");
    return data.is_object() ? pick(data) : "";
}

// Recognises the refusal by a case-sensitive search for the code anywhere in the error's text, so
// words around it do not matter.
bool is_multi_stock_reject(const Json& res) {
    if (!res.is_object()) return false;
    const Json* e = lenient::find_member(res, "error");
    return e && lenient::host_text(*e).find("MULTI_INVENTORY") != std::string::npos;
}

// Sends at most two requests: the given payload, then one with stock 1 if the first was refused
// for multiple stock. Categories refused that way are remembered on the lister, so later targets
// start with stock 1. tpl is changed in place, because rebuild reads the stock from it.
Submission publish_maybe_single_stock(Lister& lister, const TaskPtr& task, Json& tpl, const std::string& label,
                                      const Json& given, market::MarketApis& apis,
                                      const std::function<Json()>& rebuild) {
    Submission out;
    // With no cat_id there is nothing to remember the refusal under: the lookup and the insert are
    // both skipped, but the resend still works.
    const std::string key = lenient::member_text_if_truthy(tpl, "cat_id");
    Json payload = given;
    bool remembered = false;
    if (!key.empty()) {
        // Held for the lookup only; rebuilding, waiting and sending all happen without the lock.
        std::lock_guard lk(lister.lock());
        remembered = lister.multi_stock_bad.count(key) > 0;
    }
    if (remembered && above_one(stock_of(tpl))) {
        tpl["stock"] = 1;
        try {
            Json again = rebuild();
            // The rebuilt payload is taken only if it is an object without an error. Otherwise,
            // and after the three exceptions caught below, the given payload is sent.
            if (again.is_object() && error_of(again).empty()) payload = std::move(again);
        } catch (const std::invalid_argument&) {
        } catch (const std::overflow_error&) {
        } catch (const lenient::TypeError&) {
        }
    }

    // the first request waits for its slot; the switch may have turned meanwhile
    wait_publish_slot(lister);
    // Tested after the wait and before the rehearsal switch, so a cancelled task is reported as
    // cancelled even if a rehearsal was also turned on. sent stays false on both exits.
    if (lister.cancel_event().is_set()) {
        out.result = Json{{"error", "任务已取消"}};
        return out;
    }
    if (rehearses(lister, task)) {
        out.rehearsed = true;
        return out;
    }
    out.sent = true;
    out.result = apis.publish_item(payload);
    // a publish that may have arrived is never sent again, by any road
    if (market::is_not_resent(out.result) || !is_multi_stock_reject(out.result)) return out;

    // Read again because the stock may have been lowered above. A remembered category already has
    // 1 here, so its refusal is final and no second request follows.
    const std::optional<Json> stock = stock_of(tpl);
    if (!above_one(stock)) return out;
    // Taken before the stock is overwritten, since the log line and the note need the old number,
    // such as 5 in "5→1".
    const std::string shown = lenient::host_text(*stock);
    log_warning("账号「{}」库存 {} 被平台以「不能发布多库存」拒绝（该商品/类目不支持多库存），自动按库存 1 重发一次",
                label, shown);
    if (!key.empty()) {
        std::lock_guard lk(lister.lock());
        lister.multi_stock_bad.insert(key);
    }
    tpl["stock"] = 1;
    Json again;
    // If the rebuild fails, here or with an error in its result, the first refusal remains the
    // answer.
    if (!bg::run_guarded(fmt::format("账号「{}」回退重发前重组报文失败: ", label), [&] { again = rebuild(); }))
        return out;
    if (!again.is_object() || !error_of(again).empty()) return out;
    out.result = apis.publish_item(again);  // at once: the refusal took no slot of its own
    // Set whatever the second reply says; publish_road adds it to the message only on success.
    out.stock_note = "；库存 " + shown + "→1（平台拒绝多库存，已自动按 1 重发）";
    return out;
}

}  // namespace sh::lister
