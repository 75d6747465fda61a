/*
 * Walks the texts of a gateway request and throws on the first one that is not valid UTF-8. The
 * data, the address and the token are checked first, then the frame's parameters, whose values are
 * searched recursively through nested arrays and objects, object keys included.
 */
#include "market_apis/request_text.h"

#include "base/utf8.h"

namespace sh::market {

namespace {

bool all_utf8(const Json& v) {
    if (v.is_string()) return utf8_validate(v.get_ref<const std::string&>());
    if (v.is_array()) {
        for (const Json& e : v)
            if (!all_utf8(e)) return false;
    } else if (v.is_object()) {
        for (const auto& [name, e] : v.items())
            if (!utf8_validate(name) || !all_utf8(e)) return false;
    }
    return true;
}

[[noreturn]] void refuse(std::string part) {
    // Built before part is moved into the exception, because the message needs its text.
    const std::string message = "请求未发送：" + part + "含有无法按 UTF-8 编码的字符（孤立的代理码位）";
    throw UnsendableRequest(std::move(part), message);
}

}  // namespace

void require_utf8_request(std::string_view url, const Json& frame, std::string_view data, std::string_view token) {
    if (!utf8_validate(data)) refuse("请求数据");
    if (!utf8_validate(url)) refuse("请求地址");
    if (!utf8_validate(token)) refuse("签名所用的令牌（_m_h5_tk）");
    if (frame.is_object())
        for (const auto& [name, value] : frame.items())
            if (!utf8_validate(name) || !all_utf8(value)) refuse("请求参数 " + utf8_decode_replacing(name) + " ");
}

}  // namespace sh::market
