// The verification run: the body of the worker "verify-desk".
//
// Every ending sets a final stage. Steps before the wait that fail (the
// port, the profile folder, an unreadable target list) end "error" with the
// reason and the teardown; a cancel seen right after the launch or the
// injection ends "cancelled" at once (no fallback window, no notice). A
// browser left open on purpose (the injection failed) stays in `proc`, and
// the next run ends it before launching, together with any other browser
// still running on the profile.
#include <exception>
#include <filesystem>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/pyish.h"
#include "host/config_store.h"
#include "host/notifier.h"
#include "proto_utils/cookie_string.h"
#include "verify_desk/cookie_capture.h"
#include "verify_desk/desk_constants.h"
#include "verify_desk/desk_state.h"
#include "verify_desk/devtools.h"

namespace sh::desk {

namespace {

constexpr const char* kInjectFailed =
    "浏览器登录态注入失败（调试通道被拒），无法自动同步凭证。请在浏览器窗口里手动登录该闲鱼账号并过滑块，或改用「重新登录」扫码。";
constexpr const char* kInjectFailedDetail = "浏览器登录态注入失败（调试通道被拒）";
constexpr const char* kBrowserGone = "验证浏览器已被关闭（可能被另一个验证窗口结束），请重试";

Json finished_now() {
    Json f = Json::object();
    f["finished_at"] = clock::wall();
    return f;
}

std::string unb_of(const std::string& cookie) {
    for (const auto& [name, value] : proto::trans_cookies(cookie))
        if (name == "unb") return value;
    return "";
}

// The slot's known marketplace user id: the entry's user_id, else the unb of
// the stored cookie, else the client's; "" when none is known.
std::string known_user_id(DeskHub& hub, DeskAccount& ctx) {
    const std::string id = ctx.account_id();
    std::exception_ptr entry_failure;
    try {
        if (std::string v = hub.entry_user_id(id); !v.empty()) return v;
    } catch (const std::exception&) {
        entry_failure = std::current_exception();
    }
    if (std::string v = unb_of(ctx.cookie()); !v.empty()) return v;
    if (std::string v = ctx.client_user_id(); !v.empty()) return v;
    if (entry_failure) std::rethrow_exception(entry_failure);
    return "";
}

}  // namespace

// One run's values, as its steps hand them on.
struct VerifyDesk::State::Run {
    DeskAccount& ctx;
    std::string edge;
    int port = 0;
    std::string profile, seed;
    bool launched = false;
};

// A risk notice inside a failure path must not hide the failure: its own
// failure is logged and goes no further.
void VerifyDesk::State::notify_quietly(DeskAccount& ctx, const std::string& detail) {
    try {
        fail_notify(ctx, detail);
    } catch (const std::exception& e) {
        log_warning("[风控处理] 风控通知发送失败: {}", host::shown_error(e));
    }
}

bool VerifyDesk::State::browser_exited() {
    std::lock_guard lk(proc_mutex);
    return proc && env->exited(*proc);
}

bool VerifyDesk::State::cancelled_now() {
    if (!cancel_event.is_set()) return false;
    set("cancelled");
    kill_browser();
    return true;
}

void VerifyDesk::State::run(const std::string& edge, const std::shared_ptr<DeskAccount>& ctx_ptr) {
    Run r{*ctx_ptr, edge, 0, {}, {}, false};
    try {
        prepare(r);
        if (!launch(r) || cancelled_now()) return;
        if (!carry_login(r)) return;
        set("waiting", MSG_WAIT);
    } catch (const std::exception& e) {
        const std::string reason = host::shown_error(e);
        log_error("[风控处理] 异常: {}", reason);
        set("error", reason, finished_now());
        notify_quietly(r.ctx, reason);
        if (r.launched) kill_browser();
        return;
    }

    try {
        await_login(r);
    } catch (const std::exception& e) {
        try {
            const std::string reason = host::shown_error(e);
            log_error("[风控处理] 异常: {}", reason);
            set("error", reason, finished_now());
            fail_notify(r.ctx, reason);
        } catch (...) {
            kill_browser();
            throw;
        }
    } catch (...) {
        kill_browser();
        throw;
    }
    kill_browser();
}

// Preparation: the port, the profile folder, the login to carry over, and no
// other browser on the profile.
void VerifyDesk::State::prepare(Run& r) {
    r.port = pick_port(first_port());
    r.profile = (std::filesystem::path(base_dir) / "data" / "edge_profile").string();
    std::filesystem::create_directories(r.profile);
    r.seed = std::string(py_strip(r.ctx.cookie()));  // the host's strip(): Unicode white space too
    set("launching", "正在打开浏览器并同步登录态…");
    log_info("[风控处理] 启动 Edge（调试端口 {}，待注入凭证={}）…", r.port, r.seed.empty() ? "无" : "有");

    // A browser still running on the profile would take the new launch
    // over: the one this desk left open, and any other one.
    kill_browser();
    env->end_profile_leftovers("--user-data-dir=" + r.profile);
}

// Launch; false when the browser did not start (the run has ended).
bool VerifyDesk::State::launch(Run& r) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(r.port);
    LaunchResult launch =
        env->launch({r.edge, "--remote-debugging-port=" + std::to_string(r.port), "--user-data-dir=" + r.profile,
                     "--remote-allow-origins=" + origin, "--no-first-run", "--no-default-browser-check",
                     "--disable-features=Translate,OptimizationHints", "about:blank"});
    if (!launch.process) {
        log_error("[风控处理] 启动 Edge 失败: {}", launch.error);
        set("error", "启动浏览器失败：" + launch.error);
        notify_quietly(r.ctx, "无法启动浏览器：" + launch.error);
        return false;
    }
    {
        std::lock_guard lk(proc_mutex);
        proc = std::move(launch.process);
    }
    r.launched = true;
    return true;
}

// Carrying the login into the browser; false when the run has ended here (a
// cancel, or an injection that failed and left the browser to the user).
bool VerifyDesk::State::carry_login(Run& r) {
    std::string ws_url = wait_page_target(r.port, 20, &cancel_event);
    if (cancelled_now()) return false;
    bool injected = false;
    if (!ws_url.empty()) {
        try {
            open_with_cookie(ws_url, r.seed, goofish_im());
            log_info("[风控处理] 已同步登录态并导航到消息页");
            injected = true;
        } catch (const std::exception& e) {
            log_error("[风控处理] 注入凭证失败，改为直接打开页面: {}", e.what());
            ws_url.clear();
        }
    }
    if (cancelled_now()) return false;
    if (ws_url.empty()) {
        if (std::string why = env->launch_untracked({r.edge, "--user-data-dir=" + r.profile, goofish_im()});
            !why.empty())
            log_warning("[风控处理] 打开页面失败: {}", why);
    }
    if (!injected) {
        // The browser stays open for the user to finish by hand; a later
        // cancel, or the next run, ends it.
        set("error", kInjectFailed);
        notify_quietly(r.ctx, kInjectFailedDetail);
        return false;
    }
    return true;
}

// Waiting: polls the browser until a usable login of this account shows, a
// cancel, or the deadline.
void VerifyDesk::State::await_login(Run& r) {
    const double deadline = clock::monotonic() + VERIFY_TIMEOUT;
    std::string last_seen;
    int on_login = -1;  // unset: neither false (0) nor true (1)
    while (clock::monotonic() < deadline) {
        if (cancel_event.is_set()) {
            set("cancelled");
            return;
        }
        // Wakes early on a cancel; the pass still runs against the
        // browser that cancel ended, as without the early wake.
        cancel_event.wait_for(POLL_INTERVAL);
        if (browser_exited()) {
            // Ended from outside (another desk's sweep of the profile, the
            // user): this desk reaps it in the teardown, and says so.
            log_error("[风控处理] {}", kBrowserGone);
            set("error", kBrowserGone, finished_now());
            fail_notify(r.ctx, kBrowserGone);
            return;
        }
        const int now_login = looks_like_login(r.port) ? 1 : 0;
        if (now_login != on_login) {
            on_login = now_login;
            if (now_login) {
                log_info("[风控处理] 浏览器停在登录页，已提示用户扫码登录");
                set("need_login", MSG_NEED_LOGIN);
            } else {
                set("waiting", MSG_WAIT);
            }
        }
        std::vector<std::string> unbs;
        const std::string cookie = read_cookies(r.port, &unbs);
        if (cookie.empty()) continue;
        if (cookie != last_seen) {
            last_seen = cookie;
            log_info("[风控处理] 检测到浏览器 Cookie 变化，正在校验登录态…");
        }
        if (!usable(cookie)) continue;
        if (!is_this_account(r, cookie, unbs)) return;
        write_back(r, cookie);
        return;
    }
    set("timeout", "等待超时，请重试（浏览器里需完成扫码登录 → 过滑块）", finished_now());
    fail_notify(r.ctx, "等待 " + std::to_string(VERIFY_TIMEOUT) + " 秒仍未检测到有效登录，请重试");
}

// The browser may hold another marketplace user's login (the user logged in
// with a different account), on one of the domains or, halfway through a
// login, beside the old one: never store it here. False (the run has ended)
// for another account's.
bool VerifyDesk::State::is_this_account(Run& r, const std::string& cookie, const std::vector<std::string>& unbs) {
    std::string unb = unb_of(cookie);
    const std::string known = hub ? known_user_id(*hub, r.ctx) : "";
    for (const auto& v : unbs)
        if (v != known) unb = v;
    if (known.empty() || unb == known) return true;
    const std::string text = "浏览器里登录的闲鱼账号（用户ID " + unb + "）不是该账号（用户ID " + known +
                             "），未写回凭证。请在浏览器里登录正确的账号后重试。";
    log_error("[风控处理] {}", text);
    set("error", text, finished_now());
    fail_notify(r.ctx, text);
    return false;
}

// Capture and write-back, then the notices of a run that succeeded.
void VerifyDesk::State::write_back(Run& r, const std::string& cookie) {
    DeskAccount& ctx = r.ctx;
    set("captured");
    log_success("[风控处理] 已拿到可用登录凭证，写回配置并重连");
    try {
        hub->update_cookie(ctx.account_id(), cookie, ctx.name());
    } catch (const std::exception& e) {
        const std::string reason = host::shown_error(e);
        log_error("[风控处理] 回写 Cookie 失败: {}", reason);
        set("error", "写入凭证失败：" + reason);
        fail_notify(ctx, "已获取凭证但写入失败：" + reason);
        return;
    }
    set("done", "", finished_now());
    const std::string label = ctx.label();
    if (auto n = host::notifier_service()) {
        n->reconnect_ok(label);
        host::Notice notice;
        notice.kind = "boot";
        notice.title = "风控已处理完成";
        notice.content = "已自动写入新的登录凭证并重连，账号恢复值守";
        notice.level = "info";
        notice.dedupe_key = "risk-done:" + ctx.account_id();
        notice.account = label;
        n->notify(notice);
    }
}

}  // namespace sh::desk
