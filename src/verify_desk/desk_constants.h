#pragma once
// The verification desk's constants: the page it opens, its timings, the
// login-page hints, the stage table and the texts shown to the user. The
// addresses are settings (base/market_settings.h), read on every call.
//
// Threads: any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sh::desk {

// The marketplace's web IM page: the web origin + "/im".
std::string goofish_im();

inline constexpr int VERIFY_TIMEOUT = 300;    // seconds of clock time
inline constexpr double POLL_INTERVAL = 2.0;  // seconds of clock time
inline constexpr int kFirstPort = 9333;
inline constexpr int kPortWindow = 40;
// The run's first choice of debugging port: STALLHAND_DEVTOOLS_PORT (a port
// number), else kFirstPort. Tests that run several browsers at once give each
// its own.
int first_port();

// Lower case, tried in this order.
const std::vector<std::string>& login_url_hints();

extern const char* const ERR_NO_EDGE;
extern const char* const MSG_NEED_LOGIN;
extern const char* const MSG_WAIT;
extern const char* const kBusyText;
extern const char* const kNoAccountText;

// Stage name -> default message, in the table's order.
const std::vector<std::pair<std::string, std::string>>& stages();
// The stage's default message; the stage name itself for an unknown stage.
std::string stage_default(std::string_view stage);

// The cookie domains, with their leading dots, in the order they are set.
std::vector<std::string> cookie_domains();

}  // namespace sh::desk
