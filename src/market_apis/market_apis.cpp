/*
 * Signs and sends one account's gateway calls and turns the answers into result records or
 * credential exceptions. mtop_call runs the attempts; each passes through post_signed, which takes
 * token and cookies from the jar, frame_signed_with, which builds the signed query, and
 * post_gateway, which sends it and notes the server's clock. The attempts share the session's
 * cookie jar, so a token set by one answer signs the next attempt. The cookie text has its own
 * mutex and the clock offset is atomic.
 */
#include "market_apis/market_apis.h"

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/biz_rejection.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/request_text.h"
#include "net/cookie_date.h"
#include "net/form_encoding.h"
#include "proto_utils/cookie_string.h"
#include "proto_utils/identifiers.h"

namespace sh::market {

namespace {

void set_browser_headers(net::HttpSession& session, const MarketEndpoints& e) {
    session.set_default_header("accept", "application/json");
    session.set_default_header("accept-language", "zh-CN,zh;q=0.9");
    session.set_default_header("cache-control", "no-cache");
    session.set_default_header("origin", e.web_origin);
    session.set_default_header("referer", e.web_origin + "/");
    // These client hints and the user-agent below name the same browser version and platform, so
    // they have to change together.
    session.set_default_header("sec-ch-ua", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");
    session.set_default_header("sec-ch-ua-mobile", "?0");
    session.set_default_header("sec-ch-ua-platform", "\"Windows\"");
    session.set_default_header("sec-fetch-dest", "empty");
    session.set_default_header("sec-fetch-mode", "cors");
    session.set_default_header("sec-fetch-site", "same-site");
    session.set_default_header("user-agent",
                               "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/133.0.0.0 Safari/537.36");
}

// Milliseconds are cut, not rounded: a wall time of 1700000000.1239 gives "1700000000123".
std::string epoch_millis_text() {
    return std::to_string(static_cast<std::int64_t>(std::floor(clock::wall() * 1000.0)));
}

constexpr const char* kSessionExpiredText = "登录态已失效（服务端会话过期），请到「账号管理」重新扫码登录";

// Doubles as a marker: is_not_resent recognises such a record by this exact beginning, so nothing
// may be put in front of it in the error text.
constexpr std::string_view kNotResentLead = "请求可能已送达闲鱼，为免重复提交未重发，请到闲鱼确认结果后再处理: ";

// A request that must not go out twice failed after it may have arrived.
std::string not_resent_text(std::string_view detail) { return std::string(kNotResentLead) + std::string(detail); }

}  // namespace

bool is_not_resent(const Json& result) {
    if (!result.is_object()) return false;
    auto it = result.find("error");
    return it != result.end() && it->is_string() && it->get_ref<const std::string&>().starts_with(kNotResentLead);
}

std::string risk_control_text(std::string_view web_domain) {
    return "触发风控（滑块验证）。请打开闲鱼网页版 " + std::string(web_domain) +
           " -> 消息页，完成滑块验证后重新复制 Cookie";
}

MarketApis::MarketApis(std::string_view cookies_str) : MarketApis(cookies_str, MarketEndpoints::from_settings()) {}

// update_cookies reads endpoints_.cookie_domain and fills the session's jar, so both members must
// be set up before the body runs.
MarketApis::MarketApis(std::string_view cookies_str, MarketEndpoints endpoints)
    : endpoints_(std::move(endpoints)), session_(std::make_shared<net::HttpSession>()) {
    set_browser_headers(*session_, endpoints_);
    update_cookies(cookies_str);
}

std::string MarketApis::cookies_str() const {
    std::lock_guard lk(cookies_str_mutex_);
    return cookies_str_;
}

void MarketApis::update_cookies(std::string_view text) {
    std::string stripped(py_strip(text));
    const proto::CookieMap pairs = proto::trans_cookies(stripped);
    // Parsing is done before the lock is taken. The text and the jar then change under one lock,
    // so two concurrent updates cannot leave the text of one beside the cookies of the other.
    std::lock_guard lk(cookies_str_mutex_);
    cookies_str_ = std::move(stripped);
    session_->cookies().replace_all(pairs, endpoints_.cookie_domain, "/");
}

std::string MarketApis::user_id() const { return session_->cookies().value("unb"); }

std::string MarketApis::user_nick() const {
    const std::string raw = session_->cookies().value("tracknick");
    return raw.empty() ? std::string() : net::percent_decode(raw);
}

namespace {

// The token part of an _m_h5_tk value: up to its first "_".
std::string token_part(std::string_view tk) { return std::string(tk.substr(0, tk.find('_'))); }

}  // namespace

// A cookie value "abc_1700" gives "abc"; a value without "_" is taken whole, and an empty one
// gives an empty token.
std::string MarketApis::gateway_token() const { return token_part(session_->cookies().value("_m_h5_tk")); }

// Fetches nothing itself: the refusing answer is expected to have put a new token in the jar, and
// this only tells whether there is one to sign with.
bool MarketApis::handle_token_expired() const { return !gateway_token().empty(); }

Json MarketApis::mtop_params(std::string_view api, std::string_view data_val, std::string_view version,
                             std::string_view spm_cnt, const Json& extra) const {
    return frame_signed_with(gateway_token(), api, data_val, version, spm_cnt, extra);
}

Json MarketApis::frame_signed_with(std::string_view token, std::string_view api, std::string_view data_val,
                                   std::string_view version, std::string_view spm_cnt, const Json& extra) const {
    const std::string t = epoch_millis_text();
    Json frame = Json::object();
    frame["jsv"] = "2.7.2";
    frame["appKey"] = proto::app_key();
    frame["t"] = t;
    // The signature covers t, the token and data_val, so the same t must go into the frame and
    // data_val must be posted unchanged; altering either afterwards makes the signature wrong.
    frame["sign"] = proto::generate_sign(t, token, data_val);
    frame["v"] = std::string(version);
    frame["type"] = "originaljson";
    frame["accountSite"] = "xianyu";
    frame["dataType"] = "json";
    frame["timeout"] = "20000";
    frame["api"] = std::string(api);
    frame["sessionOption"] = "AutoLoginOnly";
    frame["spm_cnt"] = spm_cnt.empty() ? std::string("a21ybx.im.0.0") : std::string(spm_cnt);
    // The two fixed tracking fields go only with the default spm_cnt; a caller that names its own
    // page must pass them through extra if it needs them.
    if (spm_cnt.empty()) {
        frame["spm_pre"] = "a21ybx.item.want.1.14ad3da6ALVq3n";
        frame["log_id"] = "14ad3da6ALVq3n";
    }
    // Applied last, so extra can replace any field above, even t or sign. The default null value
    // adds nothing.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) frame[key] = value;  // a known key keeps its place
    return frame;
}

Json MarketApis::post_signed(const std::string& url, std::string_view api, std::string_view data_val,
                             std::string_view version, std::string_view spm_cnt, const Json& extra,
                             bool fresh_connection) {
    // The token and the Cookie header from one look at the jar: another
    // thread's answer may rotate the token in between, and a frame signed
    // with one token but carrying the next is refused.
    std::optional<std::string> cookie_header;
    std::string token;
    try {
        auto taken = session_->cookies().header_with_value(net::parse_url(url), "_m_h5_tk");
        cookie_header = std::move(taken.header);
        // With no _m_h5_tk in the jar the token is empty, and the request is still signed and
        // sent.
        token = token_part(taken.value.value_or(std::string()));
    } catch (const net::UrlError&) {
        token = gateway_token();  // the session reports the bad address itself
    }
    const Json frame = frame_signed_with(token, api, data_val, version, spm_cnt, extra);
    // Runs before the POST, so a text refused here means nothing was sent.
    require_utf8_request(url, frame, data_val, token);
    return post_gateway(url, frame, data_val, fresh_connection, std::move(cookie_header));
}

Json MarketApis::post_gateway(const std::string& url, const Json& frame, std::string_view data_val,
                              bool fresh_connection, std::optional<std::string> cookie_header) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    // The signed frame travels in the URL query, while the data it signs goes in the form body.
    req.query = net::fields_from_json(frame);
    req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    req.form = net::Fields{{"data", std::string(data_val)}};
    // The limit applies to connecting and to reading separately, so one attempt can take longer
    // than kGatewayTimeout.
    req.connect_timeout = kGatewayTimeout;
    req.read_timeout = kGatewayTimeout;
    req.fresh_connection = fresh_connection;
    req.first_hop_cookie = std::move(cookie_header);
    const net::HttpResponse answer = session_->send(req);
    // Stored before the body is decoded, so an unreadable answer still updates the clock. A Date
    // of 1700000000 against a machine time of 1699999990.5 stores 9.5: the marketplace is ahead.
    // Relaxed order is enough because no other data is published with the value.
    if (const auto date = net::parse_cookie_date(answer.header("date")))
        clock_offset_.store(static_cast<double>(*date) - clock::machine_wall(), std::memory_order_relaxed);
    return answer.json();
}

std::optional<double> MarketApis::gateway_clock_offset() const {
    const double offset = clock_offset_.load(std::memory_order_relaxed);
    // NaN marks "no Date yet", since 0.0 is a real offset.
    if (std::isnan(offset)) return std::nullopt;
    return offset;
}

// Being static, it has no endpoints of its own and reads the domain from the settings on each hit;
// check_risk_with names this client's domain. Both test the same markers, so a new one belongs in
// both.
void MarketApis::check_risk(std::string_view ret_value) {
    if (contains(ret_value, "RGV587_ERROR") || contains(ret_value, "被挤爆") || contains(py_lower(ret_value), "punish"))
        throw ports::RiskControlError(risk_control_text(MarketEndpoints::from_settings().web_domain));
}

void MarketApis::check_risk_with(std::string_view ret_value) const {
    if (contains(ret_value, "RGV587_ERROR") || contains(ret_value, "被挤爆") || contains(py_lower(ret_value), "punish"))
        throw ports::RiskControlError(risk_control_text(endpoints_.web_domain));
}

Json MarketApis::mtop_call(std::string_view url, std::string_view api, std::string_view data_val, std::int64_t retry,
                           std::int64_t max_retry, std::string_view version, std::string_view spm_cnt,
                           const Json& extra, Resend resend) {
    const std::string url_text(url);
    const std::string api_text(api);
    const bool once = resend == Resend::only_unsent;
    // Each attempt is a complete new call: a fresh frame, the token the jar
    // holds at that moment (another thread's answer may have rotated it).
    for (std::int64_t attempt = retry;; ++attempt) {
        // max_retry is the last attempt number, not a count: the defaults 0 and 2 allow attempts
        // 0, 1 and 2. A retry above max_retry sends nothing and returns this record.
        if (attempt > max_retry) return error_record("接口重试超限: " + api_text);
        try {
            // A request that must not go out twice also asks for a fresh connection, because a
            // reused one may be closed by the server just as the request leaves, with its fate
            // unknown.
            const Json answer = post_signed(url_text, api, data_val, version, spm_cnt, extra, once);
            const std::string ret = ret_text(answer);
            if (contains(ret, "SUCCESS")) return success_record(answer);
            check_risk_with(ret);
            // Skips the wait but still uses up an attempt, so a gateway that keeps refusing tokens
            // cannot loop forever. It applies to only_unsent calls too. With no token in the jar
            // the checks below decide.
            if ((contains(ret, "TOKEN_EXOIRED") || contains(ret, "TOKEN_EXPIRED") || contains(ret, "FAIL_SYS_TOKEN")) &&
                handle_token_expired())
                continue;  // the answer set the new token; re-sign at once
            if (contains(ret, "FAIL_SYS_SESSION_EXPIRED") || contains(ret, "SESSION_EXPIRED"))
                throw ports::CookieInvalidError(kSessionExpiredText);
            // A business refusal is a definite answer, so the ladder ends at once in either Resend
            // mode, and the record does not carry the not-resent lead.
            if (contains(ret, "FAIL_BIZ_")) {
                BizRejection rejection = describe_biz_rejection(ret);
                log_warning("mtop 业务拒绝（不再重试）[{}]: {}", api_text, utf8_prefix(ret, 200));
                return error_record(std::move(rejection.text));
            }
            log_warning("mtop 接口返回异常 [{}]: {}", api_text, utf8_prefix(ret, 200));
            // The gateway has the request and said something we do not know:
            // what it did with it is unknown.
            if (once) return error_record(not_resent_text(utf8_prefix(ret, 200)));
        } catch (const ports::CookieInvalidError&) {
            // Credential failures leave the ladder here; the general handler at the end would
            // treat them as one more failed attempt.
            throw;
        } catch (const ports::RiskControlError&) {
            throw;
        } catch (const UnsendableRequest& e) {
            // No attempt would be any better: the same texts go out each time.
            log_warning("mtop 请求未发送 [{}]: {}", api_text, e.what());
            return error_record(e.what());
        } catch (const net::HttpError& e) {
            log_warning("mtop 请求异常 [{}]: {}", api_text, e.what());
            // An error raised before anything could have arrived falls through to the wait and is
            // retried, even for only_unsent.
            if (once && e.maybe_delivered) return error_record(not_resent_text(e.what()));
        } catch (const std::exception& e) {
            log_warning("mtop 请求异常 [{}]: {}", api_text, e.what());
            // An answer came but cannot be read: the request had arrived.
            if (once) return error_record(not_resent_text(e.what()));
        }
        // Also runs after the last allowed attempt: with the defaults, three failures that reach
        // this line wait three seconds in all before the retry-limit record is returned.
        clock::sleep(1.0);
    }
}

}  // namespace sh::market
