/*
 * Finds the item's own answer to a message and fills in the placeholders of answer texts. Matching
 * walks the plan's rules in stored order and returns at the first hit; only when none hits is the
 * built-in description answer considered. A hit carries its reply unexpanded, so the caller has to
 * run it through expand_placeholders() with the same item and plan. Both the description answer
 * and the description placeholder are shortened by clip().
 */
#include "item_plans/keywords.h"

#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "item_plans/clip.h"
#include "item_plans/keyword_regex.h"

namespace sh::plans {

namespace {

const Regex& desc_question() {
    // Compiled on the first call and then shared; C++ makes the initialisation of a local static
    // thread-safe.
    static const Regex pattern(kDescQuestionPattern, RegexOptions{.caseless = true});
    return pattern;
}

bool keyword_hits(const Json& rule, const std::string& keyword, const std::string& message) {
    const Json& regex = lenient::member_or_null(rule, "regex");
    // A rule without a "regex" field is treated as a pattern; only a falsy value that is not null
    // selects the plain search below.
    if (regex.is_null() || lenient::is_present(regex)) {
        // A pattern that does not compile, or a search that gives up at the
        // engine's bounds, skips the rule; the seller sees why in the log.
        try {
            return keyword_regex(keyword)->contains(message);
        } catch (const RegexError& e) {
            log_warning("商品关键词[{}] 正则无效({})，已跳过", keyword, e.what());
        } catch (const RegexMatchError& e) {
            log_warning("商品关键词[{}] 正则无效({})，已跳过", keyword, e.what());
        }
        return false;
    }
    // Lower-casing both sides makes the plain search ignore case as the pattern search does, and
    // characters such as '.' or '+' are taken literally.
    return py_lower(message).find(py_lower(keyword)) != std::string::npos;
}

// One pass over the original text: inserted text is not searched again, so a value that contains
// its own placeholder cannot loop. from must not be empty, since the position would then never
// advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

std::string price_text(const Json& item) {
    const Json& price = lenient::member_or_null(item, "price");
    // The host counts booleans as numbers too.
    if ((price.is_number() || price.is_boolean()) && lenient::is_present(price))
        return py_percent_g(*lenient::float_of(price));
    // A price of 0 is falsy and ends up here, as does a price stored as a string; the answer is
    // then whatever "price_text" holds.
    return lenient::text_or_empty(lenient::member_or_null(item, "price_text"));
}

}  // namespace

bool is_desc_question(std::string_view message) {
    try {
        return desc_question().contains(message);
    } catch (const RegexMatchError&) {
        return false;  // literal alternatives never backtrack that far
    }
}

Json match_plan_keywords(const Json& plan, std::string_view text, const Json& item) {
    if (!plan.is_object() || plan.empty() || !lenient::switch_of(lenient::member_or_null(plan, "enabled"), true))
        return nullptr;
    const std::string message(text);
    // A blank message hits nothing, but the rules below see the message untrimmed.
    if (py_strip(message).empty()) return nullptr;

    const Json& keywords = lenient::member_or_null(plan, "keywords");
    if (keywords.is_array()) {
        size_t number = 0;
        for (const auto& rule : keywords) {
            ++number;  // every rule takes its number, skipped ones too
            if (!rule.is_object()) continue;
            const Json& enabled = lenient::member_or_null(rule, "enabled");
            if (!enabled.is_null() && !lenient::is_present(enabled)) continue;
            const std::string keyword = lenient::text_or_empty(lenient::member_or_null(rule, "keyword"));
            if (keyword.empty()) continue;
            if (!keyword_hits(rule, keyword, message)) continue;
            std::string name = lenient::text_or_empty(lenient::member_or_null(rule, "name"));
            // An unnamed third entry is called "商品关键词3" even when the two before it were skipped,
            // so the number matches its place in the list.
            if (name.empty()) name = "商品关键词" + std::to_string(number);
            std::string kind = lenient::text_or_empty(lenient::member_or_null(rule, "kind"));
            if (kind.empty()) kind = "text";
            return Json{{"reply", lenient::text_or_empty(lenient::member_or_null(rule, "reply"))},
                        {"rule", name},
                        {"kind", kind},
                        {"builtin", false}};
        }
    }

    // This answer is off unless the plan asks for it, unlike "enabled", which defaults to true.
    if (lenient::switch_of(lenient::member_or_null(plan, "desc_reply"), false) && is_desc_question(message)) {
        const std::string desc = lenient::member_trimmed_if_truthy(item, "desc");
        if (!desc.empty()) {
            std::string reply = lenient::text_or_empty(lenient::member_or_null(plan, "desc_prefix"));
            // The budget covers the description alone; the prefix comes on top of it.
            reply += clip(Json(desc), lenient::member_or_null(plan, "desc_max"));
            return Json{{"reply", reply}, {"rule", "商品简介"}, {"kind", "text"}, {"builtin", true}};
        }
    }
    return nullptr;
}

std::string expand_placeholders_text(std::string_view text, const Json& item, const Json& plan) {
    std::string out(text);
    if (out.empty() || out.find('{') == std::string::npos) return out;
    const Json& desc_max = lenient::member_or_null(plan, "desc_max");
    // A desc_max of 0 is falsy and becomes 400 here, before clip() could read it as "no cut".
    const Json limit = lenient::is_present(desc_max) ? desc_max : Json(kDefaultDescMax);
    const Json& desc = lenient::member_or_null(item, "desc");
    // Each pass also scans what earlier ones inserted: a "{标题}" inside the description is filled
    // in by the next line, while a "{简介}" inside the title stays as it is.
    replace_all(out, "{简介}", clip(lenient::is_present(desc) ? desc : Json(""), limit));
    replace_all(out, "{标题}", lenient::text_or_empty(lenient::member_or_null(item, "title")));
    replace_all(out, "{价格}", price_text(item));
    replace_all(out, "{商品ID}", lenient::text_or_empty(lenient::member_or_null(item, "item_id")));
    return out;
}

std::string expand_placeholders(const Json& text, const Json& item, const Json& plan) {
    // Null gives an empty text before host_text() is reached, and strings are used directly; only
    // other types are converted.
    if (text.is_null()) return {};
    if (text.is_string()) return expand_placeholders_text(text.get_ref<const std::string&>(), item, plan);
    return expand_placeholders_text(lenient::host_text(text), item, plan);
}

}  // namespace sh::plans
