#include "verify_desk/cookie_capture.h"

#include <chrono>
#include <memory>
#include <optional>
#include <typeinfo>

#include "base/lenient.h"
#include "base/log.h"
#include "base/market_settings.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/market_apis.h"
#include "net/http_types.h"
#include "net/websocket_channel.h"
#include "ports/credential_errors.h"
#include "proto_utils/identifiers.h"
#include "verify_desk/desk_constants.h"
#include "verify_desk/devtools.h"

namespace sh::desk {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a lower-case cookie domain is one of the platform's.
bool platform_domain(const std::string& domain, const std::vector<std::string>& suffixes) {
    for (const auto& s : suffixes)
        if (ends_with(domain, s)) return true;
    return false;
}

// The browser's cookies as an answer lists them, or none.
const Json* cookies_of(const std::optional<Json>& answer) {
    const Json* result = answer && answer->is_object() ? lenient::find_member(*answer, "result") : nullptr;
    const Json* cookies = result && result->is_object() ? lenient::find_member(*result, "cookies") : nullptr;
    return cookies && cookies->is_array() ? cookies : nullptr;
}

// The profile is one for every account and is never emptied: a login another
// account left on the platform's domains would be read back as this one's
// (its cookies going out with this account's requests, its unb refusing
// every attempt of this one). Those cookies go before the seed is set; the
// rest of the profile stays. The next message id.
long long clear_platform_cookies(Channel& ws, long long id) {
    std::optional<Json> answer = cdp_answer(ws, id++, "Storage.getCookies");
    if (!cookies_of(answer)) answer = cdp_answer(ws, id++, "Network.getAllCookies");  // an older browser's page
    const Json* cookies = cookies_of(answer);
    if (!cookies) return id;
    const auto suffixes = market_settings::cookie_suffixes();
    int cleared = 0;
    for (const Json& c : *cookies) {
        if (!c.is_object()) continue;
        const std::string domain = lenient::member_text_if_not_null(c, "domain");
        if (domain.empty() || !platform_domain(py_lower(domain), suffixes)) continue;
        Json params = Json::object();
        params["name"] = lenient::member_text_if_not_null(c, "name");
        params["domain"] = domain;
        if (std::string path = lenient::member_text_if_not_null(c, "path"); !path.empty()) params["path"] = path;
        id = cdp(ws, id, "Network.deleteCookies", params);
        ++cleared;
    }
    if (cleared) log_info("[风控处理] 已清除浏览器里平台域名下留下的 {} 条旧 Cookie", cleared);
    return id;
}

}  // namespace

std::string failure_name(const std::exception& e) {
    if (dynamic_cast<const net::WebSocketTimeout*>(&e)) return "TimeoutError";
    if (dynamic_cast<const net::WebSocketError*>(&e)) return "WebSocketException";
    if (const auto* http = dynamic_cast<const net::HttpError*>(&e))
        return http->kind == net::HttpFailure::timeout ? "Timeout" : "ConnectionError";
    if (dynamic_cast<const JsonError*>(&e)) return "JSONDecodeError";
    if (dynamic_cast<const ports::CookieInvalidError*>(&e)) return "CookieInvalidError";
    if (dynamic_cast<const ports::RiskControlError*>(&e)) return "RiskControlError";
    return "RuntimeError";
}

std::string read_cookies(int port, std::vector<std::string>* unb_values) {
    std::string ws_url;
    try {
        const Json doc = devtools_json(port, "/json/version", 2.0);
        if (!doc.is_object()) throw JsonError("the version document is not an object");
        ws_url = lenient::member_text_if_not_null(doc, "webSocketDebuggerUrl");
    } catch (const std::exception& e) {
        log_warning("[风控处理] 连接调试端口 {} 失败，读不到浏览器 Cookie: {}: {}", port, failure_name(e), e.what());
        return "";
    }
    if (ws_url.empty() || !local_debugger_url(ws_url, port)) {
        log_warning("[风控处理] 调试端口 {} 未返回 webSocketDebuggerUrl，读不到浏览器 Cookie", port);
        return "";
    }
    try {
        auto ws = cdp_connect(ws_url, 5.0);
        std::string result;
        try {
            Json command = Json::object();
            command["id"] = 1;
            command["method"] = "Storage.getCookies";
            ws->send(dump_json(command, kHostDefault));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < end) {
                const std::string frame = ws->receive();
                if (frame.empty()) break;
                const Json msg = parse_json(frame);
                if (!msg.is_object()) continue;
                const auto id = msg.find("id");
                if (id == msg.end() || !id->is_number() || id->is_boolean() || id->get<double>() != 1.0) continue;
                const auto error = msg.find("error");
                if (error != msg.end() && lenient::is_present(*error)) {
                    log_warning("[风控处理] CDP 读取 Cookie 被拒: {}", lenient::host_text(*error));
                    ws->close();
                    return "";
                }
                Json res = msg.value("result", Json::object());
                if (!res.is_object() || !lenient::is_present(res)) res = Json::object();
                Json cookies = res.value("cookies", Json::array());
                if (!lenient::is_present(cookies)) cookies = Json::array();
                result = build_cookie_str(cookies, unb_values);
                break;
            }
        } catch (...) {
            ws->close();
            throw;
        }
        ws->close();
        return result;
    } catch (const std::exception& e) {
        log_warning("[风控处理] CDP 读取 Cookie 失败（该失败会直接导致「过完验证程序端无反应」）: {}: {}",
                    failure_name(e), e.what());
        return "";
    }
}

std::string build_cookie_str(const Json& cookies, std::vector<std::string>* unb_values) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!cookies.is_array()) return "";
    const auto suffixes = market_settings::cookie_suffixes();
    for (const auto& c : cookies) {
        if (!c.is_object()) continue;
        const std::string domain = py_lower(lenient::member_text_if_not_null(c, "domain"));
        if (!domain.empty() && !platform_domain(domain, suffixes)) continue;
        const std::string name = lenient::member_text_if_not_null(c, "name");
        const std::string value = lenient::member_text_if_not_null(c, "value");
        if (name.empty() || value.empty()) continue;
        if (unb_values && name == "unb") unb_values->push_back(value);
        bool replaced = false;
        for (auto& [n, v] : pairs)
            if (n == name) {
                v = value;
                replaced = true;
            }
        if (!replaced) pairs.emplace_back(name, value);
    }
    std::string out;
    for (const auto& [n, v] : pairs) {
        if (!out.empty()) out += "; ";
        out += n + "=" + v;
    }
    return out;
}

bool usable(const std::string& cookie) {
    const bool has_unb = cookie.find("unb=") != std::string::npos;
    const bool has_tk = cookie.find("_m_h5_tk") != std::string::npos;
    if (cookie.empty() || !has_unb || !has_tk) {
        log_info("[风控处理] 浏览器 Cookie 缺关键字段（unb={} _m_h5_tk={}，长度={}）", has_unb ? "True" : "False",
                 has_tk ? "True" : "False", utf8_length(cookie));
        return false;
    }
    try {
        market::MarketApis probe(cookie);
        const std::string uid = probe.user_id();
        const std::string device_id = proto::generate_device_id(uid.empty() ? "0" : uid);
        return !probe.get_token(device_id).empty();
    } catch (const ports::CookieInvalidError& e) {
        log_info("[风控处理] 校验未通过（滑块大概率还没过完）: {}", e.what());
    } catch (const ports::RiskControlError& e) {
        log_info("[风控处理] 校验未通过（滑块大概率还没过完）: {}", e.what());
    } catch (const std::exception& e) {
        log_warning("[风控处理] 校验异常: {}: {}", failure_name(e), e.what());
    }
    return false;
}

Json cookie_list(const std::string& cookie_str) {
    Json out = Json::array();
    const auto domains = cookie_domains();
    size_t start = 0;
    while (start <= cookie_str.size()) {
        size_t end = cookie_str.find(';', start);
        if (end == std::string::npos) end = cookie_str.size();
        const std::string_view part = py_strip(std::string_view(cookie_str).substr(start, end - start));
        start = end + 1;
        const size_t eq = part.find('=');
        if (part.empty() || eq == std::string_view::npos) continue;
        const std::string name(py_strip(part.substr(0, eq)));
        const std::string value(py_strip(part.substr(eq + 1)));
        if (name.empty()) continue;
        for (const auto& d : domains) {
            Json c = Json::object();
            c["name"] = name;
            c["value"] = value;
            c["domain"] = d;
            c["path"] = "/";
            out.push_back(std::move(c));
        }
    }
    return out;
}

void open_with_cookie(const std::string& ws_url, const std::string& cookie_str, const std::string& url) {
    auto ws = cdp_connect(ws_url, 10.0);
    try {
        long long id = cdp(*ws, 1, "Network.enable");
        id = clear_platform_cookies(*ws, id);
        const Json cookies = cookie_list(cookie_str);
        for (size_t i = 0; i < cookies.size(); i += 60) {
            Json chunk = Json::array();
            for (size_t j = i; j < cookies.size() && j < i + 60; ++j) chunk.push_back(cookies[j]);
            id = cdp(*ws, id, "Network.setCookies", Json{{"cookies", std::move(chunk)}});
        }
        if (!cookies.empty()) log_info("[风控处理] 已注入 {} 条 Cookie（覆盖 goofish/taobao 两域）", cookies.size());
        id = cdp(*ws, id, "Page.enable");
        cdp(*ws, id, "Page.navigate", Json{{"url", url}});
    } catch (...) {
        ws->close();
        throw;
    }
    ws->close();
}

}  // namespace sh::desk
