#include "market_apis/gateway_answer.h"

#include "base/pyish.h"

namespace sh::market {

std::string host_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "int";
        case Json::value_t::number_float: return "float";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        case Json::value_t::binary: return "bytes";
        default: return "object";
    }
}

const Json& require_object(const Json& answer) {
    if (!answer.is_object()) throw AnswerShapeError("'" + host_type_name(answer) + "' object has no attribute 'get'");
    return answer;
}

std::string ret_text(const Json& answer) {
    const Json& obj = require_object(answer);
    const auto it = obj.find("ret");
    if (it == obj.end()) return "[]";
    return py_str(*it);
}

Json success_record(const Json& answer) {
    const Json& obj = require_object(answer);
    const auto it = obj.find("data");
    if (it == obj.end()) return Json::object();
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
