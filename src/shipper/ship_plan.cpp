/*
 * Turns the "ship" section and an item id into a plan record by walking the rules in list order
 * and taking the first enabled one whose id matches. The plan starts out complete with neutral
 * values; a matching rule overwrites them and returns at once, and the default content is
 * considered only when no rule matched.
 */
#include "shipper/ship_plan.h"

#include <algorithm>

#include "base/lenient.h"
#include "base/pyish.h"
#include "cardpool/card_values.h"
#include "shipper/deliver_types.h"

namespace sh::ship {

namespace {

// rule.get(name, fallback) of a record; a rule that is not one has no get().
const Json& get(const Json& rule, const char* name, const Json& fallback) {
    if (!rule.is_object())
        throw AttributeError(std::string("'") + py_type_name(rule) + "' object has no attribute 'get'");
    const auto it = rule.find(name);
    return it == rule.end() ? fallback : *it;
}

// Fallbacks are kept at namespace scope because get() returns a reference to the fallback it was
// given; a temporary in its place would dangle once the calling statement ends.
const Json kNull;
const Json kEmptyText = "";
const Json kTrue = true;

std::string trimmed_lower(const Json& v) { return py_lower(py_strip(lenient::text_or_empty(v))); }

std::string trimmed(const Json& v) { return std::string(py_strip(lenient::text_or_empty(v))); }

// Writes every field up front, so that readers can index the plan without testing for a key, and
// so that the field order is fixed before a rule overwrites values.
Json initial_plan(const Json& id) {
    Json plan = Json::object();
    plan["rule"] = id.is_null() ? std::string("未知商品") : "商品[" + id.get<std::string>() + "]";
    plan["item_id"] = id;
    plan["units"] = 1;
    plan["price"] = 0.0;
    plan["cost"] = 0.0;
    plan["deliver_type"] = "text";
    plan["content"] = "";
    plan["item_name"] = "";
    plan["error"] = "";
    return plan;
}

}  // namespace

// A known deliver_type wins over the legacy field. For example, " Card " gives "card", while an
// unknown type beside content_type "IMAGE" gives "image".
std::string deliver_type_of(const Json& rule) {
    const std::string dt = trimmed_lower(get(rule, "deliver_type", kEmptyText));
    if (is_deliver_type(dt)) return dt;
    const Json& legacy = get(rule, "content_type", kNull);
    const std::string ct = lenient::is_present(legacy) ? trimmed_lower(legacy) : std::string("text");
    return ct == "image" ? "image" : "text";
}

Json build_plan(const Json& ship, const Json& item_id) {
    Json id = item_id;
    if (id.is_string() && id.get_ref<const std::string&>().empty()) id = nullptr;
    // Rule ids are compared as text, so a numeric id is converted first.
    if (!id.is_null() && !id.is_string()) id = lenient::host_text(id);
    Json plan = initial_plan(id);

    if (!id.is_null()) {
        const std::string& wanted = id.get_ref<const std::string&>();
        const Json& rules = ship.is_object() && ship.contains("rules") ? ship["rules"] : kNull;
        for (const Json& rule : lenient::elements_of(rules)) {
            // A rule without the key counts as enabled; a stored null or false skips it.
            if (!lenient::is_present(get(rule, "enabled", kTrue))) continue;
            // Only the rule's side is trimmed: a stored " 123 " or the number 123 matches the id
            // "123", but an id passed in with spaces around it matches nothing.
            if (std::string(py_strip(lenient::host_text(get(rule, "item_id", kEmptyText)))) != wanted) continue;

            const std::string dt = deliver_type_of(rule);
            std::string content = trimmed(get(rule, "content", kNull));
            if (dt == "image" && content.empty()) content = trimmed(get(rule, "image", kNull));
            const Json& units = get(rule, "units", kNull);
            const std::int64_t n = lenient::is_present(units) ? lenient::host_int(units) : 1;
            plan["rule"] = "商品规则[" + wanted + "]";
            // Falsy units have become 1 above; this raises negatives too, so -3 also gives 1.
            plan["units"] = std::max<std::int64_t>(n, 1);
            plan["price"] = lenient::float_or_zero(get(rule, "price", kNull));
            plan["cost"] = lenient::float_or_zero(get(rule, "cost", kNull));
            plan["deliver_type"] = dt;
            plan["content"] = content;
            plan["item_name"] = lenient::text_or_empty(get(rule, "item_name", kNull));
            // The plan is returned even with this error: a matched rule left empty must not fall
            // through to the default content.
            if (dt != "card" && content.empty()) plan["error"] = "规则未填写发货内容";
            return plan;
        }
    }

    const auto member = [&](const char* name) -> const Json& {
        return ship.is_object() && ship.contains(name) ? ship[name] : kNull;
    };
    // Reached for an unidentified item as well, so the default content can serve a null id. If it
    // is off or blank, the plan goes out with empty content and an empty error.
    if (lenient::is_present(member("use_default_when_no_match"))) {
        const std::string fallback = trimmed(member("default_content"));
        if (!fallback.empty()) {
            plan["rule"] = "默认发货内容";
            plan["deliver_type"] = "text";
            plan["content"] = fallback;
        }
    }
    return plan;
}

}  // namespace sh::ship
