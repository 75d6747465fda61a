#pragma once
// The client of one marketplace account: its HTTP session (the login state
// lives in the session's cookie jar), the signed gateway call with its retry
// ladder, the login check and the IM access token.
//
// One object serves many threads at once (the account's IM connection, the
// shipper, the lister, the reviewer, host threads); every operation is safe
// while others run.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "market_apis/gateway_calls.h"
#include "market_apis/market_endpoints.h"
#include "net/http_session.h"
#include "ports/credential_errors.h"

namespace sh::market {

inline constexpr double kGatewayTimeout = 20;  // seconds, connecting and answering
inline constexpr double kPassportTimeout = 15;
inline constexpr const char* kTokenApi = "mtop.taobao.idlemessage.pc.login.token";

// How the ladder treats a failure after which the request may already have
// reached the gateway: an answer that timed out or was cut off after the
// request went out, an answer that cannot be read or is not understood.
enum class Resend {
    ladder,       // wait and send again, as the ladder does for every call
    only_unsent,  // for a request that creates something (a listing): give up
                  // with an error record rather than risk a second one;
                  // failures before anything went out still retry
};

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
                   const Json& extra = Json(), Resend resend = Resend::ladder);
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

    // The marketplace's clock minus this machine's (clock::machine_wall), in
    // seconds, by the Date of the latest gateway answer that carried one
    // (whole seconds: up to a second short); nothing before any did.
    std::optional<double> gateway_clock_offset() const;

    // POSTs one signed frame in the gateway's request form and decodes the
    // answer (HttpError, JsonError); its Date sets gateway_clock_offset.
    Json post_gateway(const std::string& url, const Json& frame, std::string_view data_val,
                      bool fresh_connection = false, std::optional<std::string> cookie_header = std::nullopt);

    // ---- business operations (market_ops.cpp, upload_image.cpp)
    // Each returns a record: the gateway's data, or {"error": text}; the two
    // credential exceptions come back as such records. Loose arguments (ids
    // as numbers or texts, counts as texts) are read the host's way; a count
    // that is no integer throws before anything is sent. Result records are
    // those of records.h.
    Json get_item_info(const Json& item_id, std::int64_t retry = 0);
    Json list_sold_orders(const Json& page = 1, const Json& rows = 20, const Json& query_code = "ALL",
                          const Json& order_ids = "");
    Json get_order_list(const Json& page = 1, const Json& page_size = 20, const Json& query_code = "ALL");
    Json get_order_detail(const Json& order_id);
    // These three are never sent twice once they may have reached the gateway
    // (Resend::only_unsent): the marketplace cannot undo them.
    Json confirm_shipping(const Json& order_id, const Json& trade_text = "", const Json& pic_list = Json());
    Json rate_order(const Json& order_id, const Json& item_id = "", const Json& rating = 5,
                    const Json& content = kDefaultRateContent);
    Json polish_item(const Json& item_id);

    // UploadedImage or {"error": text}; never raises for the file, the
    // network or the answer.
    Json upload_image(const std::string& file_path);
    std::string upload_media(const std::string& file_path);  // the url, "" on failure

    Json recommend_category(const Json& title, const Json& image_infos = Json());  // CategoryGuess
    Json get_default_location(const Json& longitude = kDefaultLongitude,
                              const Json& latitude = kDefaultLatitude);  // PublishLocation

    // publish_item and offshelf_item are never sent twice once they may have
    // reached the gateway (Resend::only_unsent); an edit sets the same state
    // again and keeps the ladder.
    Json publish_item(const Json& payload);
    Json edit_item(const Json& payload);
    Json offshelf_item(const Json& item_id);
    Json edit_price(const Json& item_id, const Json& price);

    Json list_my_items(const Json& page = 1, const Json& page_size = 20);  // {"items": [OnlineItem], "next_page"}
    Json list_all_my_items(const Json& limit = 200);                       // {"items": [OnlineItem], "pages"}
    // The same walk, telling through `complete` whether it read the whole list
    // (walk_all_my_items).
    Json list_all_my_items(const Json& limit, bool& complete);

    Json session_sync(const Json& fetch_num = 50);  // {"sessions": [ConversationEntry]}
    std::string query_order_item_id(const Json& peer_user_id = "", const Json& peer_nick = "");

    // One prepared request through the ladder, at the gateway address of its
    // API and version; credential exceptions pass.
    Json call_gateway(const GatewayCall& call, Resend resend = Resend::ladder);

private:
    Json frame_signed_with(std::string_view token, std::string_view api, std::string_view data_val,
                           std::string_view version, std::string_view spm_cnt, const Json& extra) const;
    // One attempt: the frame signed with the token of the very cookies it
    // goes out with, POSTed; the decoded answer (HttpError, JsonError).
    Json post_signed(const std::string& url, std::string_view api, std::string_view data_val,
                     std::string_view version = "1.0", std::string_view spm_cnt = "", const Json& extra = Json(),
                     bool fresh_connection = false);

    MarketEndpoints endpoints_;
    std::shared_ptr<net::HttpSession> session_;
    mutable std::mutex cookies_str_mutex_;
    std::string cookies_str_;
    std::atomic<double> clock_offset_{std::nan("")};  // NaN: no Date seen yet
};

// Whether a result is the record of a request that was not sent again
// because it may already have arrived (Resend::only_unsent): such a request
// must not be repeated by anyone.
bool is_not_resent(const Json& result);

// The risk-control text, naming the web site's domain.
std::string risk_control_text(std::string_view web_domain);
// The IM token request's data: {"appKey":...,"deviceId":...}, compact.
std::string token_request_data(std::string_view device_id);

}  // namespace sh::market
