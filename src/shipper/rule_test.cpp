/*
 * Builds the delivery plan for one item from the current "ship" section, runs it through
 * materialize, and flattens plan and result into one record for the host. The card stock is read
 * in a step of its own, so a failure there costs only that field, while what build_plan throws
 * goes on to the caller.
 */
#include "shipper/rule_test.h"

#include "base/background.h"
#include "base/lenient.h"
#include "cardpool/cardpool.h"
#include "shipper/deliver_types.h"
#include "shipper/materialize.h"
#include "shipper/ship_plan.h"

namespace sh::ship {

Json test_rule(host::ConfigStore& store, const std::string& item_id, const DeliveryLimits& limits) {
    // The raw push only serves when no id is given; here one always is.
    const Json plan = build_plan(store.section("ship"), item_id);
    const Json result = materialize(plan, "", "", true, limits);

    const std::string type = plan.value("deliver_type", std::string("text"));
    const std::string content = lenient::member_text_if_string(plan, "content");
    const bool matched = result.value("ok", false);
    const std::string error = lenient::member_text_if_string(result, "error");

    // Starts as null and stays so without an item id, since then there is nothing to look up.
    Json stock;
    if (const Json& id = plan["item_id"]; id.is_string() && !id.get_ref<const std::string&>().empty()) {
        // an unreadable stock is reported as none, never thrown at the host
        if (!bg::run_quietly([&] { stock = cardpool::stats(id, true, 3, false); })) stock = nullptr;
    }

    Json out = Json::object();
    out["matched"] = matched;
    out["rule"] = plan["rule"];
    out["content"] = matched ? lenient::member_text_if_string(result, "preview")
                             : "⚠️ " + (error.empty() ? std::string("未配置发货内容") : error);
    out["price"] = plan["price"];
    out["cost"] = plan["cost"];
    out["content_type"] = type == "image" ? "image" : "text";
    out["image"] = type == "image" ? content : std::string();
    out["deliver_type"] = type;
    out["deliver_label"] = std::string(deliver_label(type));
    // Content of another type can draw on cards too: a "text" rule holding "账号 {key}" gives true
    // here although its type is not "card".
    out["need_stock"] = type == "card" || content.find("卡密:") != std::string::npos ||
                        content.find("{卡密}") != std::string::npos || content.find("{key}") != std::string::npos;
    out["stock"] = std::move(stock);
    out["error"] = matched ? std::string() : error;
    return out;
}

}  // namespace sh::ship
