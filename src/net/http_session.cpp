/*
 * Sends HTTP requests through CurlTransport and follows redirects itself, with one perform() call
 * per hop. HttpSession::send merges the default headers with the request's, encodes the body once,
 * then loops: it parses the URL, fills an Exchange, performs it, stores the cookies that came
 * back, and throws, follows or returns. Default headers are shared under headers_mutex_ and copied
 * at the start, so a change made meanwhile does not reach a request already under way. Time-outs
 * arrive in clock seconds and are scaled to real ones before the transport sees them.
 */
#include "net/http_session.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "net/cookie_control.h"
#include "net/curl_transport.h"
#include "net/header_text.h"

namespace sh::net {

namespace {

constexpr int kMaxRedirects = 30;

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool has_header(const Fields& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) { return iequals(kv.first, name); });
}

// A match in any letter case is overwritten in place and keeps its position and its first
// spelling: putting "content-type" over "Content-Type" changes only the value.
void put_header(Fields& headers, std::string_view name, std::string_view value) {
    for (auto& [n, v] : headers) {
        if (iequals(n, name)) {
            v = std::string(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::string(value));
}

void drop_header(Fields& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& kv) { return iequals(kv.first, name); });
}

std::string header_line(const std::string& name, const std::string& value) {
    // libcurl sends "Name;" as a header with an empty value ("Name:" would
    // remove the header instead).
    if (value.empty()) return name + ";";
    return name + ": " + (iequals(name, "cookie") ? cookie_header_bytes(value) : header_bytes(value));
}

// Runs of separators give no empty entries: "a, b" yields "a" and "b".
std::vector<std::string> split_resolve(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// With a time scale of 10, a span of 20 clock seconds lasts 2 real seconds.
double real_seconds(double clock_seconds) { return clock_seconds / clock::time_scale(); }

std::size_t max_body_from_settings() {
    const std::string text = setting("STALLHAND_HTTP_MAX_BODY", "");
    if (text.empty()) return kDefaultMaxBody;
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "10MB" stops at the "M" and falls back to the default,
    // as do "0", a negative number and one too large for size_t.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
        log_warning("STALLHAND_HTTP_MAX_BODY is not a positive whole number of bytes: {}; using {}", text,
                    kDefaultMaxBody);
        return kDefaultMaxBody;
    }
    return value;
}

// Real time from now, for a span of clock seconds; a span too long for the
// steady clock means no deadline worth the name.
std::chrono::steady_clock::time_point deadline_after(double clock_seconds) {
    // A negative span becomes zero, which puts the deadline at now, so perform() refuses the
    // exchange before taking a handle.
    const double real = std::max(0.0, real_seconds(clock_seconds));
    // About 3.15e9 seconds, or 3.15e18 ticks on a nanosecond clock, which fits a signed 64-bit
    // count (about 9.22e18). The cap has to come before the cast, since converting an out-of-range
    // double to an integer is undefined.
    constexpr double kFarAhead = 100.0 * 365 * 24 * 3600;
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::min(real, kFarAhead)));
}

}  // namespace

// The first match wins; a missing header and one with an empty value both give "".
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

// The body is read as UTF-8 whatever charset the Content-Type names; ill-formed bytes are
// replaced, not reported.
std::string HttpResponse::text() const { return utf8_validate(body) ? body : utf8_decode_replacing(body); }

Json HttpResponse::json() const {
    std::string_view raw = body;
    // A leading byte order mark is skipped so that the parser starts at the JSON itself.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    if (utf8_validate(raw)) return parse_json(raw);
    return parse_json(utf8_decode_replacing(raw));
}

SessionOptions SessionOptions::from_settings() {
    SessionOptions o;
    o.extra_ca_file = setting("STALLHAND_EXTRA_CA_FILE", "");
    o.resolve = split_resolve(setting("STALLHAND_RESOLVE", ""));
    o.max_body = max_body_from_settings();
    return o;
}

// The transport reads options_, not the parameter, which has been moved from by then; this needs
// options_ declared before transport_ in the class, as members are initialised in declaration
// order.
HttpSession::HttpSession(SessionOptions options)
    : options_(std::move(options)), transport_(std::make_unique<CurlTransport>(options_)) {}

HttpSession::~HttpSession() = default;

void HttpSession::set_default_header(std::string_view name, std::string_view value) {
    std::lock_guard lk(headers_mutex_);
    put_header(default_headers_, name, value);
}

Fields HttpSession::default_headers() const {
    std::lock_guard lk(headers_mutex_);
    return default_headers_;
}

std::string HttpSession::default_header(std::string_view name) const {
    std::lock_guard lk(headers_mutex_);
    for (const auto& [n, v] : default_headers_)
        if (iequals(n, name)) return v;
    return {};
}

// Throws HttpError for a URL that does not parse, a failed exchange or too many redirects. A whole
// answer with an error status such as 404 is returned like any other, so callers must check the
// status.
HttpResponse HttpSession::send(const HttpRequest& request) {
    // One deadline for the whole request, redirects included, taken before
    // anything else so that the caller's time-out is what it waits at most.
    const auto deadline = deadline_after(request.read_timeout);
    std::string method = upper_ascii(request.method.empty() ? std::string("GET") : request.method);
    std::string url = request.url;
    if (!request.query.empty()) {
        // A URL that already has a query is extended: "/a?x=1" with y=2 becomes "/a?x=1&y=2". This
        // happens once, before the loop; a redirect's URL is used as it comes.
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += form_encode(request.query);
    }

    Fields headers = default_headers();
    for (const auto& [name, value] : request.headers) put_header(headers, name, value);

    // Lives outside the loop because each Exchange only points at it. A form wins over a raw body,
    // and non-empty multipart parts win over both in the transport.
    std::optional<std::string> body;
    if (request.form) {
        body = form_encode(*request.form);
        if (!has_header(headers, "content-type"))
            put_header(headers, "Content-Type", "application/x-www-form-urlencoded");
    } else if (request.body) {
        body = *request.body;
    }
    const std::vector<MultipartPart>* multipart = request.multipart.empty() ? nullptr : &request.multipart;
    // A Cookie header among the defaults or the request's own headers shuts out first_hop_cookie
    // and the jar on every hop; cookies from answers are still stored.
    const bool explicit_cookie = has_header(headers, "cookie");

    for (int hop = 0;; ++hop) {
        UrlParts parts;
        try {
            parts = parse_url(url);
        } catch (const UrlError& e) {
            throw HttpError(fmt::format("{} {}: {}", method, url_for_log(url), e.what()));
        }
        Exchange ex;
        ex.method = method;
        ex.url = url;
        for (const auto& [name, value] : headers)
            ex.header_lines.push_back(
                header_line(name, iequals(name, "cookie") ? cookie_header_without_control_bytes(value) : value));
        if (!explicit_cookie) {
            // The given cookie text replaces the jar's on the first hop only, and an empty one
            // sends no Cookie header. Later hops ask the jar, which by then holds what the
            // redirecting answers set.
            const std::string cookie = cookie_header_without_control_bytes(
                hop == 0 && request.first_hop_cookie ? *request.first_hop_cookie : jar_.header_for(parts));
            if (!cookie.empty()) ex.header_lines.push_back(header_line("Cookie", cookie));
        }
        ex.header_lines.push_back("Expect:");  // no 100-continue round trip
        ex.body = body ? &*body : nullptr;
        ex.multipart = multipart;
        ex.connect_timeout = real_seconds(request.connect_timeout);
        ex.deadline = deadline;
        // A caller may bound its own answers tighter than the session does.
        ex.max_body = request.max_body_bytes != 0 ? std::min(options_.max_body, request.max_body_bytes)
                                                  : options_.max_body;
        ex.fresh_connection = request.fresh_connection;
        ex.direct = request.direct;

        ExchangeResult r = transport_->perform(ex);
        // Failed and half-read answers count too: their cookies are state
        // the server has moved on to.
        if (!r.set_cookies.empty()) jar_.store_from_response(parts, r.set_cookies);
        // Past the first hop an earlier request has already been answered, so the error says
        // "sent" even if this hop never connected.
        if (!r.error.empty()) throw HttpError(r.error, r.request_sent || hop > 0, r.failure);

        const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 ||
                              r.status == 308;
        // A redirect status without a target is returned as an ordinary response.
        if (request.follow_redirects && redirect && !r.redirect_url.empty()) {
            // Hops count from 0, so 30 redirects are followed and a redirect in the 31st answer
            // throws.
            if (hop >= kMaxRedirects)
                throw HttpError(fmt::format("{} {}: more than {} redirects", method, url_for_log(url), kMaxRedirects));
            // A PUT turns into a GET on 302 or 303 but stays a PUT, body included, on 301; 307 and
            // 308 keep method and body for every method.
            const bool to_get = (r.status == 303 && method != "HEAD") || (r.status == 302 && method != "HEAD") ||
                                (r.status == 301 && method == "POST");
            if (to_get) {
                method = "GET";
                body.reset();
                multipart = nullptr;
                // These headers describe the body just dropped and would be false on the GET.
                drop_header(headers, "content-type");
                drop_header(headers, "content-length");
                drop_header(headers, "transfer-encoding");
            }
            url = r.redirect_url;
            continue;
        }

        HttpResponse out;
        out.status = r.status;
        // The URL of the last hop, which differs from the request's after a redirect.
        out.url = url;
        out.headers = std::move(r.headers);
        out.body = std::move(r.body);
        return out;
    }
}

Json HttpSession::post_form_json(std::string url, Fields query, Fields form, Fields headers, double timeout) {
    HttpRequest req;
    req.method = "POST";
    req.url = std::move(url);
    req.query = std::move(query);
    req.form = std::move(form);
    req.headers = std::move(headers);
    req.connect_timeout = timeout;
    // The read time-out sets the deadline for the whole request, connecting included, so the call
    // waits about one timeout, not two.
    req.read_timeout = timeout;
    // The status is not looked at: the body of an error answer is parsed as JSON too.
    return send(req).json();
}

}  // namespace sh::net
