// The passport's login check and the IM access token, with the token's own
// ladder: it ends in a token or in a credential exception, never a record.
#include "base/clock.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_apis.h"
#include "market_apis/request_text.h"
#include "proto_utils/identifiers.h"

namespace sh::market {

namespace {

constexpr int kTokenAttempts = 3;

std::string cookie_of(const net::Fields& jar, std::string_view name) {
    for (const auto& [n, v] : jar)
        if (n == name) return v;
    return {};
}

}  // namespace

std::string token_request_data(std::string_view device_id) {
    // Built as JSON, not pasted: the device id ends in the account's user id,
    // which comes from a cookie and is not checked.
    std::string out = "{\"appKey\":";
    append_json_string(out, proto::ws_app_key(), false);
    out += ",\"deviceId\":";
    append_json_string(out, device_id, false);
    out += '}';
    return out;
}

bool MarketApis::has_login() {
    try {
        // One snapshot, so the fields belong to one state of the jar.
        const net::Fields jar = session_->cookies().flatten();
        net::Fields form{
            {"hid", cookie_of(jar, "unb")},
            {"ltl", "true"},
            {"appName", "xianyu"},
            {"appEntrance", "web"},
            {"_csrf_token", cookie_of(jar, "XSRF-TOKEN")},
            {"umidToken", ""},
            {"hsiz", cookie_of(jar, "cookie2")},
            {"bizParams", "taobaoBizLoginFrom=web"},
            {"mainPage", "false"},
            {"isMobile", "false"},
            {"lang", "zh_CN"},
            {"returnUrl", ""},
            {"fromSite", "77"},
            {"isIframe", "true"},
            {"documentReferer", endpoints_.web_origin + "/"},
            {"defaultView", "hasLogin"},
            {"umidTag", "SERVER"},
            {"deviceId", cookie_of(jar, "cna")},
        };
        const Json answer = session_->post_form_json(endpoints_.has_login_url(),
                                                     {{"appName", "xianyu"}, {"fromSite", "77"}}, std::move(form), {},
                                                     kPassportTimeout);
        const Json& obj = require_object(answer);
        const auto content_it = obj.find("content");
        if (content_it == obj.end()) return false;
        const Json& content = require_object(*content_it);
        const auto success = content.find("success");
        return success != content.end() && lenient::is_present(*success);
    } catch (const std::exception& e) {
        log_warning("登录状态检查异常: {}", e.what());
        return false;
    }
}

std::string MarketApis::get_token(std::string_view device_id, std::int64_t retry) {
    const std::string url = endpoints_.token_url();
    for (std::int64_t attempt = retry;; ++attempt) {
        if (attempt >= kTokenAttempts)
            throw ports::CookieInvalidError("获取 token 失败，Cookie 可能已失效，请重新复制浏览器中的 Cookie");
        const std::string data = token_request_data(device_id);
        try {
            const Json answer = post_signed(url, kTokenApi, data);
            const std::string ret = ret_text(answer);
            if (contains(ret, "SUCCESS")) {
                Json payload = Json::object();
                if (const auto it = answer.find("data"); it != answer.end() && lenient::is_present(*it)) payload = *it;
                const Json& record = require_object(payload);
                std::string token;
                // Only a text is a token: a number or a list would sign as its printed form.
                if (const auto t = record.find("accessToken"); t != record.end() && t->is_string())
                    token = t->get<std::string>();
                if (!token.empty()) {
                    log_info("token 获取成功");
                    return token;
                }
                throw ports::CookieInvalidError("token 响应缺少 accessToken: " +
                                                std::string(utf8_prefix(py_repr(answer), 200)));
            }
            check_risk_with(ret);
            if ((contains(ret, "FAIL_SYS_TOKEN_EXOIRED") || contains(ret, "FAIL_SYS_TOKEN_EXPIRED")) &&
                handle_token_expired())
                continue;
            if (contains(ret, "FAIL_SYS_SESSION_EXPIRED") || contains(ret, "SESSION")) {
                if (has_login()) {
                    log_info("会话过期，hasLogin 续期成功，重试获取 token");
                    continue;
                }
                throw ports::CookieInvalidError("登录态已失效，请重新复制 Cookie");
            }
            log_warning("token 接口返回异常: {}", utf8_prefix(ret, 200));
        } catch (const ports::CookieInvalidError&) {
            throw;
        } catch (const ports::RiskControlError&) {
            throw;
        } catch (const UnsendableRequest& e) {
            // The device id ends in the cookie's user id, and the token is
            // the cookie's: what cannot be sent is the login as given.
            throw ports::CookieInvalidError(
                "获取 token 的请求未发送：" + e.part +
                "含有无法按 UTF-8 编码的字符（孤立的代理码位），请重新复制浏览器中的 Cookie");
        } catch (const std::exception& e) {
            log_warning("token 请求异常: {}", e.what());
        }
        clock::sleep(1.0);
    }
}

}  // namespace sh::market
