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
// the stored cookie, else the client's; "" when none is known. A failing
// read of the entry only counts when no other source gives an id: the user
// has passed the slider by then, and the stored cookie says as much.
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

void VerifyDesk::State::run(const std::string& edge, const std::shared_ptr<DeskAccount>& ctx_ptr) {
    DeskAccount& ctx = *ctx_ptr;
    // A risk notice inside a failure path must not hide the failure: its own
    // failure is logged and goes no further.
    const auto notify_quietly = [&](const std::string& detail) {
        try {
            fail_notify(ctx, detail);
        } catch (const std::exception& e) {
            log_warning("[风控处理] 风控通知发送失败: {}", host::shown_error(e));
        }
    };
    const auto browser_exited = [&] {
        std::lock_guard lk(proc_mutex);
        return proc && env->exited(*proc);
    };
    const auto cancelled_now = [&] {
        if (!cancel_event.is_set()) return false;
        set("cancelled");
        kill_browser();
        return true;
    };

    int port = 0;
    std::string profile, seed;
    bool launched = false;
    try {
        // Preparation
        port = pick_port(first_port());
        profile = (std::filesystem::path(base_dir) / "data" / "edge_profile").string();
        std::filesystem::create_directories(profile);
        {
            std::string s = ctx.cookie();
            const auto b = s.find_first_not_of(" \t\r\n\f\v");
            const auto e = s.find_last_not_of(" \t\r\n\f\v");
            seed = b == std::string::npos ? "" : s.substr(b, e - b + 1);
        }
        set("launching", "正在打开浏览器并同步登录态…");
        log_info("[风控处理] 启动 Edge（调试端口 {}，待注入凭证={}）…", port, seed.empty() ? "无" : "有");

        // A browser still running on the profile would take the new launch
        // over: the one this desk left open, and any other one.
        kill_browser();
        env->end_profile_leftovers("--user-data-dir=" + profile);

        // Launch
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        LaunchResult launch = env->launch({edge, "--remote-debugging-port=" + std::to_string(port),
                                           "--user-data-dir=" + profile, "--remote-allow-origins=" + origin,
                                           "--no-first-run", "--no-default-browser-check",
                                           "--disable-features=Translate,OptimizationHints", "about:blank"});
        if (!launch.process) {
            log_error("[风控处理] 启动 Edge 失败: {}", launch.error);
            set("error", "启动浏览器失败：" + launch.error);
            notify_quietly("无法启动浏览器：" + launch.error);
            return;
        }
        {
            std::lock_guard lk(proc_mutex);
            proc = std::move(launch.process);
        }
        launched = true;
        if (cancelled_now()) return;

        // Carrying the login into the browser
        std::string ws_url = wait_page_target(port, 20, &cancel_event);
        if (cancelled_now()) return;
        bool injected = false;
        if (!ws_url.empty()) {
            try {
                open_with_cookie(ws_url, seed, goofish_im());
                log_info("[风控处理] 已同步登录态并导航到消息页");
                injected = true;
            } catch (const std::exception& e) {
                log_error("[风控处理] 注入凭证失败，改为直接打开页面: {}", e.what());
                ws_url.clear();
            }
        }
        if (cancelled_now()) return;
        if (ws_url.empty()) {
            if (std::string why = env->launch_untracked({edge, "--user-data-dir=" + profile, goofish_im()});
                !why.empty())
                log_warning("[风控处理] 打开页面失败: {}", why);
        }
        if (!injected) {
            // The browser stays open for the user to finish by hand; a later
            // cancel, or the next run, ends it.
            set("error", kInjectFailed);
            notify_quietly(kInjectFailedDetail);
            return;
        }
        set("waiting", MSG_WAIT);
    } catch (const std::exception& e) {
        const std::string reason = host::shown_error(e);
        log_error("[风控处理] 异常: {}", reason);
        set("error", reason, finished_now());
        notify_quietly(reason);
        if (launched) kill_browser();
        return;
    }

    // Waiting
    try {
        const double deadline = clock::monotonic() + VERIFY_TIMEOUT;
        std::string last_seen;
        int on_login = -1;  // unset: neither false (0) nor true (1)
        bool finished = false;
        while (clock::monotonic() < deadline) {
            if (cancel_event.is_set()) {
                set("cancelled");
                finished = true;
                break;
            }
            // Wakes early on a cancel; the pass still runs against the
            // browser that cancel ended, as without the early wake.
            cancel_event.wait_for(POLL_INTERVAL);
            if (browser_exited()) {
                // Ended from outside (another desk's sweep of the profile, the
                // user): this desk reaps it in the teardown, and says so.
                log_error("[风控处理] {}", kBrowserGone);
                set("error", kBrowserGone, finished_now());
                fail_notify(ctx, kBrowserGone);
                finished = true;
                break;
            }
            const int now_login = looks_like_login(port) ? 1 : 0;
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
            const std::string cookie = read_cookies(port, &unbs);
            if (cookie.empty()) continue;
            if (cookie != last_seen) {
                last_seen = cookie;
                log_info("[风控处理] 检测到浏览器 Cookie 变化，正在校验登录态…");
            }
            if (!usable(cookie)) continue;

            // The browser may hold another marketplace user's login (the
            // user logged in with a different account), on one of the
            // domains or, halfway through a login, beside the old one:
            // never store it here.
            std::string unb = unb_of(cookie);
            const std::string known = hub ? known_user_id(*hub, ctx) : "";
            for (const auto& v : unbs)
                if (v != known) unb = v;
            if (!known.empty() && unb != known) {
                const std::string text = "浏览器里登录的闲鱼账号（用户ID " + unb + "）不是该账号（用户ID " + known +
                                         "），未写回凭证。请在浏览器里登录正确的账号后重试。";
                log_error("[风控处理] {}", text);
                set("error", text, finished_now());
                fail_notify(ctx, text);
                finished = true;
                break;
            }

            // Capture and write-back
            set("captured");
            log_success("[风控处理] 已拿到可用登录凭证，写回配置并重连");
            try {
                hub->update_cookie(ctx.account_id(), cookie, ctx.name());
            } catch (const std::exception& e) {
                const std::string reason = host::shown_error(e);
                log_error("[风控处理] 回写 Cookie 失败: {}", reason);
                set("error", "写入凭证失败：" + reason);
                fail_notify(ctx, "已获取凭证但写入失败：" + reason);
                finished = true;
                break;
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
            finished = true;
            break;
        }
        if (!finished) {
            set("timeout", "等待超时，请重试（浏览器里需完成扫码登录 → 过滑块）", finished_now());
            fail_notify(ctx, "等待 " + std::to_string(VERIFY_TIMEOUT) + " 秒仍未检测到有效登录，请重试");
        }
    } catch (const std::exception& e) {
        try {
            const std::string reason = host::shown_error(e);
            log_error("[风控处理] 异常: {}", reason);
            set("error", reason, finished_now());
            fail_notify(ctx, reason);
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

}  // namespace sh::desk
