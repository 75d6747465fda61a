/*
 * Turns request data into text for the gateway and reads the shared parts of its answers: nested
 * objects, the error member and the item status. The readers return references or pointers into
 * the Json they are given, or an empty object, so an answer must outlive what was read from it.
 */
#include "market_apis/market_values.h"

#include <cmath>
#include <stdexcept>

#include "base/pyish.h"
#include "market_apis/gateway_answer.h"

namespace sh::market {

bool holds_non_finite(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: return !std::isfinite(v.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& item : v)
                if (holds_non_finite(item)) return true;
            return false;
        default: return false;
    }
}

std::string request_text(const Json& data) {
    // Runs over the whole tree before any text exists, so a NaN deep in a nested array throws here
    // and no part of the request is written.
    if (holds_non_finite(data)) throw std::invalid_argument("Out of range float values are not JSON compliant");
    return dump_json(data, kCompact);
}

const Json& object_member(const Json& obj, std::string_view key) {
    const Json* v = lenient::truthy_member(obj, key);
    if (!v) return lenient::empty_object();
    if (!v->is_object())
        throw AnswerShapeError(std::string("'") + py_type_name(*v) + "' object has no attribute 'get' (" +
                               std::string(key) + ")");
    return *v;
}

const Json& object_member_lenient(const Json& obj, std::string_view key) {
    const Json* v = lenient::truthy_member(obj, key);
    return v && v->is_object() ? *v : lenient::empty_object();
}

const Json* error_of(const Json& result) { return lenient::truthy_member(result, "error"); }

const Json& item_status_map() {
    static const Json map = Json{{"0", "在售"}, {"1", "已下架"}};
    return map;
}

std::string normalize_item_status(const Json& code) {
    // Only null counts as missing: the integer 0 is the commonest status.
    if (code.is_null()) return "未知";
    // Number and text codes meet here: the integer 1 becomes "1" and finds "已下架", while an
    // unmapped " 7 " comes back as "7".
    const std::string text(py_strip(lenient::host_text(code)));
    if (text.empty()) return "未知";
    const Json& map = item_status_map();
    const auto it = map.find(text);
    return it != map.end() ? it->get<std::string>() : text;
}

}  // namespace sh::market
