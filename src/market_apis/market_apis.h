#pragma once
// The client of one marketplace account: its HTTP session (the login state
// lives in the session's cookie jar), the signed gateway call with its retry
// ladder, the login check and the IM access token.
//
// One object serves many threads at once (the account's IM connection, the
// shipper, the lister, the reviewer, host threads); every operation is safe
// while others run.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "market_apis/credential_errors.h"
#include "market_apis/market_endpoints.h"
#include "net/http_session.h"

namespace sh::market {

inline constexpr double kGatewayTimeout = 20;   // seconds, connecting and answering
inline constexpr double kPassportTimeout = 15;
inline constexpr const char* kTokenApi = "mtop.taobao.idlemessage.pc.login.token";

class MarketApis {
public:
    explicit MarketApis(std::string_view cookies_str);
    MarketApis(std::string_view cookies_str, MarketEndpoints endpoints);

    const std::shared_ptr<net::HttpSession>& session() const { return session_; }
    const MarketEndpoints& endpoints() const { return endpoints_; }

    // ---- cookies and identity
    std::string cookies_str() const;
    // Replaces the whole login state as one step: no request on another
    // thread sees a half-filled jar.
    void update_cookies(std::string_view cookies_str);
    std::string user_id() const;    // cookie unb, "" when absent
    std::string user_nick() const;  // cookie tracknick, percent-decoded

    // ---- the signed gateway call
    // The frame of one attempt, in order, signed with the token the jar holds now.
    Json mtop_params(std::string_view api, std::string_view data_val, std::string_view version = "1.0",
                     std::string_view spm_cnt = "", const Json& extra = Json()) const;
    // The call with its ladder: the result record, or CookieInvalidError /
    // RiskControlError. Blocks for its requests and waits.
    Json mtop_call(std::string_view url, std::string_view api, std::string_view data_val, std::int64_t retry = 0,
                   std::int64_t max_retry = 2, std::string_view version = "1.0", std::string_view spm_cnt = "",
                   const Json& extra = Json());
    // Throws RiskControlError when the ret text shows a risk-control check.
    static void check_risk(std::string_view ret_value);
    void check_risk_with(std::string_view ret_value) const;
    // True when the jar's _m_h5_tk has a non-empty token part.
    bool handle_token_expired() const;
    // The token part of _m_h5_tk: up to its first "_", "" when absent.
    std::string gateway_token() const;

    // ---- login keep-alive and the IM access token
    bool has_login();
    std::string get_token(std::string_view device_id, std::int64_t retry = 0);

    // POSTs one signed frame in the gateway's request form and decodes the
    // answer (HttpError, JsonError).
    Json post_gateway(const std::string& url, const Json& frame, std::string_view data_val);

private:
    MarketEndpoints endpoints_;
    std::shared_ptr<net::HttpSession> session_;
    mutable std::mutex cookies_str_mutex_;
    std::string cookies_str_;
};

// The risk-control text, naming the web site's domain.
std::string risk_control_text(std::string_view web_domain);
// The IM token request's data: {"appKey":...,"deviceId":...}, compact.
std::string token_request_data(std::string_view device_id);

}  // namespace sh::market
