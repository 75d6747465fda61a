/*
 * Reads a gateway answer's ret text and data; both readers first insist on an object, so a list or
 * a bare text throws instead of passing for an empty answer.
 */
#include "market_apis/gateway_answer.h"

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::market {

const Json& require_object(const Json& answer) {
    if (!answer.is_object())
        throw AnswerShapeError(std::string("'") + py_type_name(answer) + "' object has no attribute 'get'");
    return answer;
}

std::string ret_text(const Json& answer) {
    const Json& obj = require_object(answer);
    const auto it = obj.find("ret");
    if (it == obj.end()) return "[]";
    return lenient::host_text(*it);
}

Json success_record(const Json& answer) {
    const Json& obj = require_object(answer);
    const auto it = obj.find("data");
    if (it == obj.end()) return Json::object();
    // A "data" member that is present but null is not absent: it gives {"raw": null}, not {}.
    if (it->is_object()) return *it;
    Json out = Json::object();
    out["raw"] = *it;
    return out;
}

Json error_record(std::string text) {
    Json out = Json::object();
    out["error"] = std::move(text);
    return out;
}

}  // namespace sh::market
