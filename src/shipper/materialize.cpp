/*
 * Turns a delivery plan into an ordered list of messages or a failure record. read_plan converts
 * the loose JSON once, materialize picks a builder by type, and the builders finish through
 * success or failure, which fix the shape of the result. Builders that need card keys call look in
 * a dry run and draw in a real one, and these two are the places that reach the stock. Texts pass
 * through rendered on their way into a segment, while image references go in unchanged.
 */
#include "shipper/materialize.h"

#include <cxxabi.h>

#include <cmath>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/background.h"
#include "base/lenient.h"
#include "base/pyish.h"
#include "base/random.h"
#include "base/utf8.h"
#include "cardpool/buyer_draw.h"
#include "cardpool/cardpool.h"
#include "shipper/deliver_types.h"
#include "shipper/render_vars.h"
#include "shipper/ship_plan.h"

namespace sh::ship {

namespace {

// Gives member something with static lifetime to refer to when a field is absent.
const Json kNull;

struct PlanValues {
    std::string type;
    std::string content;
    std::string item_id;
    std::int64_t units = 1;
    RenderValues render;  // key left empty
};

// Returns a reference into plan, so plan must outlive its use. An absent field and an explicit
// null look the same to the caller.
const Json& member(const Json& plan, const char* name) {
    if (!plan.is_object())
        throw AttributeError(std::string("'") + py_type_name(plan) + "' object has no attribute 'get'");
    const auto it = plan.find(name);
    return it == plan.end() ? kNull : *it;
}

// Conversion errors leave from here, before a builder runs, so a bad plan cannot cost a key.
PlanValues read_plan(const Json& plan, const std::string& user_id) {
    PlanValues v;
    const Json& type = member(plan, "deliver_type");
    v.type = lenient::is_present(type) ? lenient::host_text(type) : std::string("text");
    v.content = lenient::text_or_empty(member(plan, "content"));
    v.item_id = lenient::text_or_empty(member(plan, "item_id"));
    const Json& units = member(plan, "units");
    // Missing, null and 0 all count as one unit.
    v.units = lenient::is_present(units) ? lenient::host_int(units) : 1;
    v.render.item_id = v.item_id;
    v.render.buyer = user_id;
    v.render.item_name = lenient::text_or_empty(member(plan, "item_name"));
    v.render.units = v.units;
    return v;
}

// Works on a copy of the values, so one message's key cannot carry over into the next.
std::string rendered(const PlanValues& v, const std::string& text, const std::string& key = "") {
    RenderValues values = v.render;
    values.key = key;
    return render_vars(text, values);
}

// Tests the template before rendering, and exactly: "{KEY}" does not count as a placeholder.
bool names_key(const std::string& text) {
    return text.find("{卡密}") != std::string::npos || text.find("{key}") != std::string::npos;
}

Json segment(const char* type, std::string content) {
    Json s = Json::object();
    s["type"] = type;
    s["content"] = std::move(content);
    return s;
}

// An omitted left keeps the field out of the record, whereas passing Json() writes it as null.
// Callers use the second form to report that the stock was consulted but its count is unknown.
Json failure(const std::string& error, Json keys = Json::array(), std::optional<Json> left = std::nullopt) {
    Json out = Json::object();
    out["ok"] = false;
    out["segments"] = Json::array();
    out["keys"] = std::move(keys);
    if (left) out["left"] = std::move(*left);
    out["error"] = error;
    return out;
}

// The preview has to be built first, because segments is moved into the result afterwards.
Json success(Json segments, Json keys, Json left) {
    std::string preview;
    bool any_text = false;
    for (const Json& s : segments) {
        if (s["type"] != "text") continue;
        // The flag, not preview.empty(), decides on the separator, so an empty first text still
        // counts: "" and "B" give " ｜ B".
        if (any_text) preview += " ｜ ";
        preview += s["content"].get<std::string>();
        any_text = true;
    }
    if (preview.empty())
        preview = "[图片] " + (segments.empty() ? std::string() : segments[0]["content"].get<std::string>());
    Json out = Json::object();
    out["ok"] = true;
    out["segments"] = std::move(segments);
    out["keys"] = std::move(keys);
    out["left"] = std::move(left);
    out["preview"] = std::move(preview);
    return out;
}

// What a failure of the card stock is, without anything it was handling.
std::string stock_failure(std::exception_ptr e) {
    // Rethrows to sort the failure by type; the handlers run from specific to general.
    try {
        std::rethrow_exception(e);
    } catch (const cardpool::StockBusy& err) {
        return kStockFailurePrefix + std::string(err.what());
    } catch (const std::system_error& err) {
        // Uses the error code's message instead of what(), which for a std::filesystem error can
        // include file paths.
        return kStockFailurePrefix + err.code().message();
    } catch (const std::bad_alloc&) {
        return std::string(kStockFailurePrefix) + "内存不足";
    } catch (abi::__forced_unwind&) {
        // The C++ runtime unwinds a cancelled or exiting thread with this exception, and
        // swallowing it aborts the process. It must stay ahead of the catch-all.
        throw;
    } catch (...) {
        return std::string(kStockFailurePrefix) + "库存数据无法处理";
    }
}

// A real draw: all or nothing, refused for a buyer served from this stock
// within the hour. A stock failure comes back as a failed draw with left null.
Json draw(const PlanValues& v, std::int64_t n, const std::string& user_id, const std::string& order_id) {
    Json out;
    // A refusal or shortage is not an exception: it arrives as a record with ok false and is
    // returned as it is. Only a throw is rewritten below.
    if (const auto e = bg::failure_of([&] { out = cardpool::pop_for_buyer(v.item_id, n, user_id, order_id); })) {
        out = Json::object();
        out["ok"] = false;
        out["error"] = stock_failure(e);
        out["left"] = nullptr;
    }
    return out;
}

// A failed draw as the result: its error (a shortage by default) and left.
Json draw_failure(const Json& got) {
    const auto e = got.find("error");
    const std::string error = e != got.end() && e->is_string() ? e->get<std::string>() : "卡密库存不足";
    const auto l = got.find("left");
    // A draw that reported no count still gets left, as null.
    return failure(error, Json::array(), l == got.end() ? Json() : *l);
}

// keys means something only when error is empty. Check error first, or a broken stock reads as an
// empty one.
struct Peeked {
    std::vector<std::string> keys;
    std::string error;  // a stock failure
};

Peeked look(const PlanValues& v, std::int64_t n) {
    Peeked p;
    if (const auto e = bg::failure_of([&] { p.keys = cardpool::peek(v.item_id, n); })) p.error = stock_failure(e);
    return p;
}

Json to_list(const std::vector<std::string>& keys) {
    Json out = Json::array();
    for (const std::string& k : keys) out.push_back(k);
    return out;
}

// Card keys drawn or looked at, a segment per key.
Json keyed(const PlanValues& v, const std::string& tmpl, bool dry, const char* empty_stock_error,
           const std::string& user_id, const std::string& order_id) {
    if (dry) {
        const Peeked picked = look(v, v.units);
        if (!picked.error.empty()) return failure(picked.error, Json::array(), Json());
        if (picked.keys.empty()) return failure(empty_stock_error);
        // One message stands for all units: with units 3 the preview has one segment, while up to
        // three masked keys are listed in keys.
        Json segments = Json::array({segment("text", rendered(v, tmpl, picked.keys.front()))});
        return success(std::move(segments), to_list(picked.keys), Json());
    }
    const Json got = draw(v, v.units, user_id, order_id);
    // A record without ok counts as failed, so keys is read only after a confirmed draw.
    if (!lenient::is_present(got.value("ok", Json(false)))) return draw_failure(got);
    Json segments = Json::array();
    for (const Json& key : got["keys"]) segments.push_back(segment("text", rendered(v, tmpl, lenient::host_text(key))));
    return success(std::move(segments), got["keys"], got.value("left", Json()));
}

// The template is settled before keyed touches the stock, so a key drawn in a real run already has
// a place to appear.
Json card(const PlanValues& v, bool dry, const std::string& user_id, const std::string& order_id) {
    std::string tmpl = v.content.empty() ? std::string(DEFAULT_CARD_TEMPLATE) : v.content;
    // A dry look shows the template as written; a real message must show its key.
    if (!dry && !names_key(tmpl)) tmpl += "\n" + std::string(DEFAULT_CARD_TEMPLATE);
    return keyed(v, tmpl, dry, "卡密库存为 0，请先录入卡密", user_id, order_id);
}

// Draws no keys, hence no dry flag; a key placeholder in the chosen line is rendered with an empty
// key.
Json random_line(const PlanValues& v) {
    const std::vector<std::string> pool = py_trimmed_lines(v.content);
    if (pool.empty()) return failure("随机话术池是空的");
    auto at = static_cast<size_t>(std::floor(random_unit() * static_cast<double>(pool.size())));
    if (at >= pool.size()) at = pool.size() - 1;
    return success(Json::array({segment("text", rendered(v, pool[at]))}), Json::array(), Json());
}

struct ComboStep {
    enum Kind { image, card, text } kind;
    std::string body;  // image reference, card template or text
};

// Cuts at the first colon, so "文字:a:b" gives "a:b". Callers have already matched a prefix that
// ends in a colon.
std::string after_colon(const std::string& line) {
    const size_t colon = line.find(':');
    return std::string(py_strip(std::string_view(line).substr(colon + 1)));
}

// Works in three passes: parse all lines, obtain all keys, then build the segments. Counting the
// card lines first is what makes a single draw possible, and a failed draw returns before any
// segment exists.
Json combo(const PlanValues& v, bool dry, const std::string& user_id, const std::string& order_id) {
    std::vector<ComboStep> steps;
    std::int64_t cards = 0;
    for (const std::string& line : py_trimmed_lines(v.content)) {
        // The lowered copy only selects the kind of step; bodies are cut from line itself, so
        // their letter case survives.
        const std::string low = py_lower(line);
        if (low.starts_with("图片:")) {
            steps.push_back({ComboStep::image, after_colon(line)});
        } else if (low.starts_with("卡密:")) {
            std::string tmpl = after_colon(line);
            steps.push_back({ComboStep::card, tmpl.empty() ? std::string(DEFAULT_CARD_TEMPLATE) : tmpl});
            ++cards;
        } else if (low.starts_with("文字:")) {
            steps.push_back({ComboStep::text, after_colon(line)});
        } else {
            // A line with an unknown prefix stays whole, prefix and colon included.
            steps.push_back({ComboStep::text, line});
        }
    }
    if (steps.empty()) return failure("组合发货内容为空");

    // Every card line's key in one draw, so a short stock takes nothing.
    std::vector<std::string> keys;
    Json taken = Json::array();
    Json left;
    if (cards > 0 && dry) {
        const Peeked picked = look(v, cards);
        if (!picked.error.empty()) return failure(picked.error, Json::array(), Json());
        // The real draw takes every card line's key at once and fails short;
        // a test that passed here would promise a delivery that cannot happen.
        if (static_cast<std::int64_t>(picked.keys.size()) < cards)
            return failure(fmt::format("卡密库存不足（剩 {} 条，本次需 {} 条）", picked.keys.size(), cards),
                           Json::array(), Json());
        // taken is left empty here, so a dry combo shows masked keys in its messages but lists
        // none in keys.
        keys = picked.keys;
    } else if (cards > 0) {
        const Json got = draw(v, cards, user_id, order_id);
        if (!lenient::is_present(got.value("ok", Json(false)))) return draw_failure(got);
        taken = got["keys"];
        // taken keeps the drawn values as they came for the result, while keys holds their text
        // for rendering.
        for (const Json& k : taken) keys.push_back(lenient::host_text(k));
        left = got.value("left", Json());
    }

    Json segments = Json::array();
    size_t next_key = 0;
    for (const ComboStep& step : steps) {
        switch (step.kind) {
            case ComboStep::image: segments.push_back(segment("image", step.body)); break;
            case ComboStep::card: {
                // next_key moves on card lines alone, so the lines card, text, card receive the
                // first key, none and the second key.
                const std::string key = next_key < keys.size() ? keys[next_key] : std::string();
                ++next_key;
                std::string tmpl = step.body;
                if (!dry && !names_key(tmpl)) tmpl += "\n" + std::string(DEFAULT_CARD_TEMPLATE);
                segments.push_back(segment("text", rendered(v, tmpl, key)));
                break;
            }
            case ComboStep::text: segments.push_back(segment("text", rendered(v, step.body))); break;
        }
    }
    return success(std::move(segments), std::move(taken), std::move(left));
}

Json api(const PlanValues& v, bool dry, const std::string& user_id, const std::string& order_id,
         const DeliveryLimits& limits) {
    // Lowered for the scheme test only; the request uses the address as written, since paths can
    // be case-sensitive. The test precedes the dry return so that a rule test reports a bad
    // address too.
    const std::string low = py_lower(v.content);
    if (!low.starts_with("http://") && !low.starts_with("https://")) return failure("接口发货需填写 http(s) 地址");
    // The seller's service may hand out, and charge for, real goods at every
    // request: a test press must not buy anything.
    if (dry) return success(Json::array({segment("text", kApiDryPreview)}), Json::array(), Json());
    DeliveryRequest request;
    request.url = v.content;
    request.item_id = v.item_id;
    request.buyer_id = user_id;
    request.order_id = order_id;
    request.units = v.units;
    const DeliveryAnswer answer = call_delivery_service(request, limits);
    if (!answer.ok) return failure("接口取货失败：" + std::string(utf8_prefix(answer.failure, 120)));
    // An exchange can succeed with blank text; refusing it here keeps an empty message from being
    // sent.
    if (answer.text.empty()) return failure("接口未返回可用内容");
    // The reply is treated as a template, so placeholders in it are filled from the plan as well,
    // with an empty key.
    return success(Json::array({segment("text", rendered(v, answer.text))}), Json::array(), Json());
}

// The content is its own template. If it names a key, keyed takes it without adding the default
// template, because the key already has a place; otherwise one message goes out whatever units
// says.
Json text_like(const PlanValues& v, bool dry, const std::string& user_id, const std::string& order_id) {
    if (v.content.empty()) return failure("规则未填写发货内容");
    if (names_key(v.content))
        return keyed(v, v.content, dry, "该规则用到 {卡密}，但卡密库存为 0，请先录入卡密", user_id, order_id);
    return success(Json::array({segment("text", rendered(v, v.content))}), Json::array(), Json());
}

}  // namespace

Json materialize(const Json& plan, const std::string& user_id, const std::string& order_id, bool dry,
                 const DeliveryLimits& limits) {
    const PlanValues v = read_plan(plan, user_id);
    // Types are compared exactly, so "Card" or an unfamiliar type ends in text_like. The image and
    // random branches take no dry flag because they touch neither the stock nor the network.
    if (v.type == "card") return card(v, dry, user_id, order_id);
    if (v.type == "image") {
        if (v.content.empty()) return failure("图片发货未选择图片");
        return success(Json::array({segment("image", v.content)}), Json::array(), Json());
    }
    if (v.type == "random") return random_line(v);
    if (v.type == "combo") return combo(v, dry, user_id, order_id);
    if (v.type == "api") return api(v, dry, user_id, order_id, limits);
    return text_like(v, dry, user_id, order_id);
}

}  // namespace sh::ship
