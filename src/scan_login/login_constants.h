#pragma once
// The QR login's fixed values: addresses (deployment settings, read when a
// run begins), the request headers, timings and the texts the user sees.
//
// Threads: any thread; the functions read the settings anew on every call.
#include <string>
#include <string_view>

#include "net/form_encoding.h"

namespace sh::scan {

inline constexpr int SESSION_TTL = 300;          // whole seconds: life of one QR code
inline constexpr double POLL_INTERVAL = 1.0;     // seconds before each status poll
inline constexpr double kRequestTimeout = 20.0;  // seconds, every request of a run
inline constexpr double kFailedPollPause = 2.0;  // extra pause after a failed poll
inline constexpr size_t kRetTextLimit = 150;     // code points of a refusal kept in the message
// How long start() waits for the worker it replaces.
inline constexpr double kReplaceWaitSeconds = 2.0;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kWarmupApi = "mtop.gaia.nodejs.gaia.idle.data.gw.v2.index.get";
inline constexpr std::string_view kWarmupData = R"({"bizScene":"home"})";

std::string passport();        // STALLHAND_PASSPORT_BASE
std::string mini_login_url();  // passport() + "/mini_login.htm"
std::string generate_url();    // passport() + "/newlogin/qrcode/generate.do"
std::string query_url();       // passport() + "/newlogin/qrcode/query.do"
std::string h5_warmup_url();   // STALLHAND_MTOP_BASE + "/h5/" + warm-up api + "/1.0/"
std::string app_key();         // STALLHAND_APP_KEY
// The default headers of every request of a run, in order.
net::Fields headers();

// Status words.
inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kScanned = "scanned";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kVerificationRequired = "verification_required";
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kFailed = "failed";

// Record messages.
inline constexpr std::string_view kMsgCancelled = "已取消";
inline constexpr std::string_view kMsgGenerating = "正在生成二维码…";
inline constexpr std::string_view kMsgWarmup = "正在准备登录环境…";
inline constexpr std::string_view kMsgLoginParams = "正在获取登录参数…";
inline constexpr std::string_view kMsgWaiting = "请用手机闲鱼 App 扫一扫登录";
inline constexpr std::string_view kMsgScanned = "已扫码，请在手机上点击确认登录";
inline constexpr std::string_view kMsgExpired = "二维码已过期，请重新获取";
inline constexpr std::string_view kMsgTimedOut = "二维码超时未扫码，请重新获取";
inline constexpr std::string_view kMsgVerification = "该账号触发了安全验证，请改用下方手动粘贴 Cookie 方式";
inline constexpr std::string_view kMsgSuccess = "登录成功！Cookie 已保存，正在连接…";
inline constexpr std::string_view kMsgNoUserId = "登录响应中缺少用户 ID，请重试或改用手动粘贴 Cookie";
inline constexpr std::string_view kMsgFailedPrefix = "扫码登录失败: ";

// Failure texts of the flow.
inline constexpr std::string_view kErrNoViewData = "获取登录参数失败（登录页结构可能已变化）";
inline constexpr std::string_view kErrNoFormData = "登录页缺少 loginFormData";
inline constexpr std::string_view kErrGenerateRefused = "生成二维码失败: ";

}  // namespace sh::scan
