#pragma once
// A buyer's message against an item's own keyword rules, the built-in answer
// to questions about the item's details, and the placeholders of answer texts.
//
// PlanMatch, the hit: reply (placeholders not yet expanded; an image rule's
// picture reference), rule (its name, "商品关键词" + position, or "商品简介"),
// kind ("text" or "image"), builtin (true for the description answer).
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::plans {

// Recognises a question about the item's details; searched anywhere,
// without regard to case.
inline constexpr std::string_view kDescQuestionPattern =
    "介绍|详情|详细|描述|说明|参数|配置|规格|清单|包含什么|都有什么|含有什么|有什么功能|干什么用|干嘛用|能干嘛|"
    "什么用|用途|是啥|什么东西|什么样|怎样的";

bool is_desc_question(std::string_view message);

// The first rule of an enabled plan that hits the message, else the
// description answer when the plan offers it and the item has a description,
// else null. A pattern that cannot be used is skipped with a warning.
Json match_plan_keywords(const Json& plan, std::string_view text, const Json& item = Json());

// {简介}, {标题}, {价格} and {商品ID} filled in from the item, in that order.
std::string expand_placeholders(const Json& text, const Json& item = Json(), const Json& plan = Json());
std::string expand_placeholders_text(std::string_view text, const Json& item, const Json& plan);

}  // namespace sh::plans
