/*
 * Carries one QR login from the warm-up requests to the callback that receives the cookies.
 * run_qr_login builds a Flow, whose run() goes through warm_up, login_form, generate and poll in
 * that order: the form read from the login page gains t and ck in generate and is then the body of
 * every poll. All requests share one session, and complete() reads the login from its cookie jar.
 * Progress goes out through run_.set, and an exception that leaves a step ends in fail().
 */
#include "scan_login/qr_login_flow.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/background.h"
#include "base/lenient.h"
#include "base/log.h"
#include "base/md5.h"
#include "base/random.h"
#include "base/regex.h"
#include "base/utf8.h"
#include "host/config_store.h"
#include "net/http_session.h"
#include "scan_login/login_constants.h"
#include "scan_login/login_cookies.h"
#include "scan_login/qr_image.h"
#include "scan_login/qr_login_error.h"

namespace sh::scan {

namespace {

std::string s(std::string_view v) { return std::string(v); }

// How a login form value goes into a query or a form body.
std::string form_text(const Json& v) {
    // A string is taken as it is, because dumping it as JSON would put quotes around it.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_null()) return "";
    return dump_json(v, kCompact);
}

net::Fields form_fields(const Json& form) {
    net::Fields out;
    for (const auto& [key, value] : form.items()) out.emplace_back(key, form_text(value));
    return out;
}

// A member of a JSON object that the answer must have as an object (or lack).
const Json* object_member(const Json& doc, const char* key, const char* what) {
    if (!doc.is_object()) throw std::runtime_error(fmt::format("{}不是 JSON 对象", what));
    auto it = doc.find(key);
    // A missing member and a JSON null both give nullptr. Any other value is returned whatever its
    // type, so callers check for an object themselves. The pointer leads into doc, which must
    // outlive it.
    if (it == doc.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string warmup_token(const net::CookieJar& jar) {
    std::string m_h5_tk, under_m_h5_tk;
    for (const JarCookie& c : jar_cookies(jar)) {  // later in the jar's order wins
        if (c.name == "m_h5_tk") m_h5_tk = c.value.value_or("");
        if (c.name == "_m_h5_tk") under_m_h5_tk = c.value.value_or("");
    }
    const std::string& token = !m_h5_tk.empty() ? m_h5_tk : under_m_h5_tk;
    // Keeps the part before the first underscore: "abc_123" gives "abc". Without an underscore
    // find returns npos and the whole token, possibly empty, is kept.
    return token.substr(0, token.find('_'));
}

std::string plain_fraction(double r) {
    // Fixed notation avoids an exponent for tiny values; trailing zeros then go, down to one
    // decimal: 0.25 gives "0.25" and 0 gives "0.0".
    std::string text = fmt::format("{:.17f}", r);
    while (text.size() > 3 && text.back() == '0') text.pop_back();
    return text;
}

class Flow {
public:
    // The headers become session defaults once, so send() need not pass them and a settings change
    // during the run does not alter them.
    explicit Flow(const LoginRun& run) : run_(run) {
        for (const auto& [name, value] : headers()) session_.set_default_header(name, value);
    }

    void run() {
        warm_up();
        Json form = login_form();
        generate(form);
        poll(form);
    }

private:
    net::HttpResponse send(std::string method, std::string url, net::Fields query,
                           std::optional<net::Fields> form = std::nullopt) {
        net::HttpRequest req;
        req.method = std::move(method);
        req.url = std::move(url);
        req.query = std::move(query);
        req.form = std::move(form);
        // Connecting and reading each get the full limit, so one request can take longer than 20
        // seconds in total.
        req.connect_timeout = kRequestTimeout;
        req.read_timeout = kRequestTimeout;
        return session_.send(req);
    }

    void warm_up() {
        run_.set({{"message", s(kMsgWarmup)}});
        const std::string url = h5_warmup_url();
        // The answer itself is dropped; this request is made for the cookies it leaves in the
        // session, from which the token is read next.
        send("GET", url, {});
        const std::string token = warmup_token(session_.cookies());
        const std::string t = std::to_string(static_cast<std::int64_t>(clock::wall() * 1000));
        const std::string key = app_key();
        // The signature covers token, t, key and data joined by "&". The same t, key and data
        // strings must go into the query below, or the signature no longer matches what is sent.
        const std::string sign = md5_hex(token + "&" + t + "&" + key + "&" + s(kWarmupData));
        send("POST", url,
             {{"jsv", "2.7.2"},
              {"appKey", key},
              {"t", t},
              {"sign", sign},
              {"v", "1.0"},
              {"type", "originaljson"},
              {"dataType", "json"},
              {"timeout", "20000"},
              {"api", s(kWarmupApi)},
              {"data", s(kWarmupData)}});
        log_info("扫码登录: 登录环境准备完成");
    }

    Json login_form() {
        run_.set({{"message", s(kMsgLoginParams)}});
        const net::HttpResponse page = send("GET", mini_login_url(),
                                            {{"lang", "zh_cn"},
                                             {"appName", "xianyu"},
                                             {"appEntrance", "web"},
                                             {"styleType", "vertical"},
                                             {"bizParams", ""},
                                             {"notLoadSsoView", "false"},
                                             {"notKeepLogin", "false"},
                                             {"isMobile", "false"},
                                             {"qrCodeFirst", "false"},
                                             {"stie", "77"},
                                             {"rnd", plain_fraction(random_unit())}});
        // Compiled once and kept. dotall lets the object span several lines, and the lazy match
        // stops at the first "};", so group 1 holds the braces without the semicolon.
        static const Regex view_data(R"(window\.viewData\s*=\s*(\{.*?\});)", RegexOptions{.dotall = true});
        // The match points into the text: the text must outlive it.
        const std::string page_text = page.text();
        const auto match = view_data.search(page_text);
        if (!match) throw QRLoginError(s(kErrNoViewData));
        const Json view = parse_json(match->group(1));
        Json form = Json::object();
        if (view.is_object()) {
            auto it = view.find("loginFormData");
            if (it != view.end() && lenient::is_present(*it)) {
                if (!it->is_object()) throw std::runtime_error("登录页的 loginFormData 不是对象");
                form = *it;
            }
        }
        // A view that is not an object, a page without loginFormData and an empty loginFormData
        // all arrive here with an empty form.
        if (form.empty()) throw QRLoginError(s(kErrNoFormData));
        form["umidTag"] = "SERVER";  // in place when the page has its own
        log_info("扫码登录: 登录参数获取成功");
        return form;
    }

    void generate(Json& form) {
        const Json doc = send("GET", generate_url(), form_fields(form)).json();
        const Json* content = object_member(doc, "content", "生成二维码的应答");
        if (content && !content->is_object()) throw std::runtime_error("生成二维码的应答 content 不是对象");
        // contains() is asked first because indexing a const object requires the key to exist.
        const bool accepted = content && content->contains("success") && lenient::is_present((*content)["success"]);
        if (!accepted) {
            auto ret = doc.find("ret");
            const std::string text = ret == doc.end() ? std::string() : lenient::host_text(*ret);
            throw QRLoginError(s(kErrGenerateRefused) + std::string(utf8_prefix(text, kRetTextLimit)));
        }
        const Json* data = object_member(*content, "data", "生成二维码的应答 content");
        if (!data || !data->is_object() || !data->contains("t") || !data->contains("ck"))
            throw std::runtime_error("生成二维码的应答缺少 content.data 的 t 或 ck");
        // Changes the caller's form, replacing any t or ck the login page had; poll() sends the
        // whole form, so both must be in place before it starts.
        form["t"] = (*data)["t"];
        form["ck"] = (*data)["ck"];
        const auto code = data->find("codeContent");
        // A missing or null codeContent becomes an empty text, which encode_qr refuses, so the run
        // fails instead of offering an empty code.
        const std::string content_text = code == data->end() || code->is_null() ? "" : lenient::host_text(*code);
        // Rendering comes before the status change: "waiting" is announced together with its
        // picture, and a failed render never shows as waiting.
        const std::string image = render_qr_png_b64(content_text);
        run_.set({{"status", s(kWaiting)}, {"qr_image", image}, {"message", s(kMsgWaiting)}});
        log_info("扫码登录: 二维码生成成功，开始轮询扫码状态");
    }

    // The poll's data record: null when the answer carries no status.
    static Json poll_data(const Json& doc) {
        const Json* content = object_member(doc, "content", "扫码状态应答");
        if (!content) return nullptr;
        const Json* data = object_member(*content, "data", "扫码状态应答 content");
        if (!data || !lenient::is_present(*data)) return nullptr;
        if (!data->is_object()) throw std::runtime_error("扫码状态应答 content.data 不是对象");
        return *data;
    }

    void poll(const Json& form) {
        // The time counts from here, after the code has been shown. It is tested only between
        // rounds, so the last round may end somewhat later.
        const double deadline = clock::monotonic() + SESSION_TTL;
        const net::Fields body = form_fields(form);
        while (clock::monotonic() < deadline && !run_.stop.is_set()) {
            // The pause comes before the request, so the first poll follows one interval after the
            // code appears. Waiting on the stop event instead of sleeping lets a stop cut the
            // pause short.
            run_.stop.wait_for(POLL_INTERVAL);
            Json doc;
            try {
                doc = send("POST", query_url(), {}, body).json();
            } catch (const net::HttpError& e) {
                failed_poll(e.what());
                continue;
            } catch (const JsonError& e) {
                failed_poll(e.what());
                continue;
            }
            // Stands outside the try block: an answer of the wrong shape ends the run, while a
            // failed request or unreadable JSON costs only this round.
            const Json data = poll_data(doc);
            // data is known to be an object here, so the empty name never reaches an error
            // message.
            const Json* status = data.is_object() ? object_member(data, "qrCodeStatus", "") : nullptr;
            // A missing status, one that is not a string and an unknown word all match no branch
            // below, and polling simply goes on.
            const std::string word = status && status->is_string() ? status->get<std::string>() : "";
            if (word == "CONFIRMED") return complete(data);
            if (word == "SCANED") {
                run_.set({{"status", s(kScanned)}, {"message", s(kMsgScanned)}});
            } else if (word == "EXPIRED") {
                run_.set({{"status", s(kExpired)}, {"message", s(kMsgExpired)}, {"qr_image", ""}});
                log_info("扫码登录: 二维码已过期");
                return;
            }
        }
        // The loop ends by stop or by deadline. Stop takes precedence when both hold, and then no
        // timeout is recorded.
        if (run_.stop.is_set()) return;
        run_.set({{"status", s(kExpired)}, {"message", s(kMsgTimedOut)}, {"qr_image", ""}});
    }

    void failed_poll(const std::string& text) {
        log_warning("扫码状态轮询异常: {}", text);
        // Adds to the regular interval: after a failed poll the next request follows 2.0 + 1.0 = 3
        // seconds later, unless a stop or the deadline comes first.
        run_.stop.wait_for(kFailedPollPause);
    }

    void complete(const Json& data) {
        // Only the JSON value true counts as a redirect; a missing member or the string "true"
        // goes on to the cookies.
        const auto redirect = data.is_object() ? data.find("iframeRedirect") : data.end();
        if (data.is_object() && redirect != data.end() && redirect->is_boolean() && redirect->get<bool>()) {
            log_warning("扫码登录: 触发安全验证（人脸/二次校验）");
            run_.set({{"status", s(kVerificationRequired)}, {"message", s(kMsgVerification)}, {"qr_image", ""}});
            return;
        }
        // Uses the whole session's jar, including cookies set during warm-up and on the login
        // page, not just those of the confirming answer.
        const LoginCookies login = serialize_cookies(jar_cookies(session_.cookies()));
        if (login.user_id.empty()) {
            run_.set({{"status", s(kFailed)}, {"message", s(kMsgNoUserId)}, {"qr_image", ""}});
            return;
        }
        run_.set({{"status", s(kSuccess)}, {"message", s(kMsgSuccess)}, {"qr_image", ""}, {"user_id", login.user_id}});
        log_success("扫码登录成功: 用户 {}", login.user_id);
        // Success is already recorded at this point; a stop only keeps the cookies from being
        // handed to the callback.
        if (run_.stop.is_set() || !run_.on_success) return;
        bg::run_guarded(
            "扫码登录回调处理失败: ", [&] { run_.on_success(login.cookie_text, login.user_id); },
            "扫码登录回调处理失败: 未知错误");
    }

    // Held by reference: the LoginRun must outlive the Flow, which run_qr_login ensures by
    // destroying the Flow before it returns.
    const LoginRun& run_;
    net::HttpSession session_;
};

void fail(const LoginRun& run, const std::string& text) {
    log_error("{}{}", kMsgFailedPrefix, text);
    // A stopped run still logs its failure but leaves the record untouched.
    if (run.stop.is_set()) return;
    run.set({{"status", s(kFailed)}, {"message", s(kMsgFailedPrefix) + text}, {"qr_image", ""}});
}

}  // namespace

// Blocks the calling thread for the whole login; the polling phase alone can last about 300
// seconds.
void run_qr_login(const LoginRun& run) {
    // Building the session belongs under the guard too: a failure there
    // ends as "failed" like any other.
    if (const auto failure = bg::failure_of([&] { std::make_unique<Flow>(run)->run(); }))
        fail(run, bg::what_of(failure).value_or("未知错误"));
}

}  // namespace sh::scan
