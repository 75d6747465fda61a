/*
 * Gathers what a plan and its item can tell the AI agent into a list of text blocks, then joins
 * them into one context string. Each block is added only when its source holds something, and the
 * order of the checks is the order in the final text. The plan's AI settings can leave out the
 * description and the fallback wording, but not the keyword hit or the other answers.
 */
#include "item_plans/ai_context.h"

#include <string>
#include <vector>

#include "base/lenient.h"
#include "base/pyish.h"
#include "item_plans/clip.h"
#include "item_plans/keywords.h"

namespace sh::plans {

namespace {

constexpr size_t kListedAnswers = 8;        // entries of the keyword list looked at
constexpr std::int64_t kAnswerBudget = 80;  // characters of each listed answer

constexpr const char* kItemHeading = "【买家正在咨询的商品】";
constexpr const char* kNoTitle = "（未同步到标题）";
constexpr const char* kDescHeading = "【该商品简介】\n";
constexpr const char* kTalkHeading = "【店铺针对该商品的既定话术（口径参考，请用自然语言组织，不要整段照抄）】";
constexpr const char* kHitHeading = "【买家这句话已命中该商品的既定答案，请优先按它回答，可润色但不得改变事实】";
constexpr const char* kAnswersHeading = "【该商品已配好的其它问答（请保持一致，不要自相矛盾）】";

std::string listed_answers(const Json& plan, const Json& item) {
    const Json& keywords = lenient::member_or_null(plan, "keywords");
    if (!keywords.is_array()) return {};
    std::string pairs;
    // The limit counts positions, not usable rules: if two of the first eight entries are
    // disabled, six are listed and the ninth is still not looked at.
    const size_t n = std::min(keywords.size(), kListedAnswers);
    for (size_t i = 0; i < n; ++i) {
        const Json& rule = keywords[i];
        if (!rule.is_object()) continue;
        const Json& enabled = lenient::member_or_null(rule, "enabled");
        // A missing or null switch leaves the rule on; only a value that is given and not present
        // by is_present turns it off.
        if (!enabled.is_null() && !lenient::is_present(enabled)) continue;
        if (!pairs.empty()) pairs += "；";
        pairs += "问「";
        pairs += lenient::host_text(lenient::member_or_null(rule, "keyword"));
        pairs += "」→ 答「";
        // Placeholders are filled in before the clip, so the budget covers the expanded text and a
        // cut cannot split a placeholder.
        pairs += clip(expand_placeholders(lenient::member_or_null(rule, "reply"), item, plan), kAnswerBudget);
        pairs += "」";
    }
    return pairs;
}

}  // namespace

Json build_ai_context(const Json& plan_in, const Json& item_in, const Json& matched) {
    static const Json kEmpty = Json::object();
    // Both branches are lvalues of one type, so this binds a reference without copying the plan.
    // The empty object is static and outlives every use.
    const Json& plan = plan_in.is_object() ? plan_in : kEmpty;
    const Json& item = item_in.is_object() ? item_in : kEmpty;
    const Json& ai = lenient::member_or_null(plan, "ai");

    std::vector<std::string> blocks;
    // Without an id the whole heading is dropped, even when the item has a title.
    if (const Json& id = lenient::member_or_null(item, "item_id"); lenient::is_present(id)) {
        const Json& title = lenient::member_or_null(item, "title");
        blocks.push_back(std::string(kItemHeading) +
                         (lenient::is_present(title) ? lenient::host_text(title) : kNoTitle) + "（商品ID " +
                         lenient::host_text(id) + "）");
    }
    if (const Json& desc = lenient::member_or_null(item, "desc");
        lenient::switch_of(lenient::member_or_null(ai, "use_desc"), true) && lenient::is_present(desc))
        blocks.push_back(kDescHeading + clip(desc, lenient::member_or_null(plan, "desc_max")));
    if (const Json& talk = lenient::member_or_null(plan, "talk");
        lenient::switch_of(lenient::member_or_null(ai, "use_talk"), true) && lenient::is_present(talk))
        blocks.push_back(kTalkHeading + expand_placeholders(talk, item, plan));
    // The hit's answer goes in at full length, unlike the listed answers.
    if (lenient::is_present(matched))
        blocks.push_back(kHitHeading + expand_placeholders(lenient::member_or_null(matched, "reply"), item, plan));
    // The listing does not know about the hit, so the matched rule can appear here a second time.
    if (std::string pairs = listed_answers(plan, item); !pairs.empty()) blocks.push_back(kAnswersHeading + pairs);

    std::string context;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i) context += '\n';
        context += blocks[i];
    }
    // Both keys are present in every result. With no blocks the context is an empty string, and
    // the strip touches only the outer ends of the joined text.
    return Json{{"system_extra", lenient::member_trimmed_if_truthy(ai, "prompt")},
                {"context", std::string(py_strip(context))}};
}

}  // namespace sh::plans
