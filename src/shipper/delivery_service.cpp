/*
 * Carries out one blocking HTTP exchange with a seller's endpoint and reduces whatever comes back
 * to plain text or a short failure phrase. call_delivery_service builds and sends the request,
 * then passes a 2xx body through charset_of, body_as_utf8 and delivery_text_of. That order
 * matters, because the JSON attempt and the trimming expect UTF-8. The helpers share no state, so
 * they can be called on their own.
 */
#include "shipper/delivery_service.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "base/json.h"
#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "net/http_session.h"

namespace sh::ship {

namespace {

// Changes A to Z alone, so the result does not depend on the locale and bytes of multi-byte
// characters pass through unchanged.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_utf8_name(const std::string& charset) { return charset.empty() || charset == "utf-8" || charset == "utf8"; }

// connect leaves the switch to share the last return, which also answers for a value outside the
// enumerators.
const char* failure_text(net::HttpFailure kind) {
    switch (kind) {
        case net::HttpFailure::timeout: return "请求超时";
        case net::HttpFailure::read: return "读取回复失败";
        case net::HttpFailure::too_large: return "回复过大";
        case net::HttpFailure::connect: break;
    }
    return "连接失败";
}

}  // namespace

std::string delivery_request_body(const DeliveryRequest& r) {
    Json body = Json::object();
    body["item_id"] = r.item_id;
    body["buyer_id"] = r.buyer_id;
    body["order_id"] = r.order_id;
    body["units"] = r.units;
    return dump_json(body, kHostDefault);
}

// Searches on until a "charset" turns out to be a real parameter: in "text/html; xcharset=a;
// charset=GBK" the first hit follows an "x" and is passed over, and the second yields "gbk".
// Without such a parameter the result is "".
std::string charset_of(const std::string& content_type) {
    const std::string lower = lower_ascii(content_type);
    size_t at = 0;
    while ((at = lower.find("charset", at)) != std::string::npos) {
        size_t pos = at + 7;
        const bool starts_param = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t')) ++pos;
        if (!starts_param || pos >= lower.size() || lower[pos] != '=') {
            at += 7;
            continue;
        }
        ++pos;
        while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t')) ++pos;
        std::string value;
        if (pos < lower.size() && lower[pos] == '"') {
            const size_t end = lower.find('"', pos + 1);
            // A quote that is not closed takes the rest of the header as the value.
            value = lower.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        } else {
            const size_t end = lower.find_first_of("; \t", pos);
            value = lower.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        }
        return value;
    }
    return {};
}

std::string body_as_utf8(const std::string& body, const std::string& charset) {
    if (!is_utf8_name(charset)) {
        UErrorCode status = U_ZERO_ERROR;
        // The converting constructor below has no status argument, so the name is tried here
        // first; one ICU does not know falls through to the UTF-8 reading.
        UConverter* probe = ucnv_open(charset.c_str(), &status);
        if (U_SUCCESS(status) && probe) {
            ucnv_close(probe);
            const icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), charset.c_str());
            std::string out;
            text.toUTF8String(out);
            return out;
        }
        if (probe) ucnv_close(probe);
    }
    return utf8_decode_replacing(body);
}

std::string delivery_text_of(const std::string& body) {
    std::string_view json_text = body;
    // The mark is skipped for the JSON attempt alone; the fallback at the end still works on the
    // whole body.
    if (json_text.substr(0, 3) == "\xEF\xBB\xBF") json_text.remove_prefix(3);
    try {
        const Json reply = parse_json(json_text);
        if (reply.is_object()) {
            for (const char* name : {"content", "card", "key", "url"}) {
                const auto it = reply.find(name);
                if (it != reply.end() && lenient::is_present(*it)) {
                    const std::string text(py_strip(lenient::host_text(*it)));
                    if (!text.empty()) return text;
                    break;  // the first truthy candidate decides, blank or not
                }
            }
        }
    } catch (const JsonError&) {
        // not JSON: the body is the text
    }
    // Also reached by JSON that is not an object and by an object without a usable candidate, so a
    // reply of "ABC" in quotes is delivered with its quotes.
    return std::string(py_strip(body));
}

DeliveryAnswer call_delivery_service(const DeliveryRequest& request, const DeliveryLimits& limits) {
    DeliveryAnswer answer;
    net::HttpRequest req;
    req.method = "POST";
    req.url = request.url;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = delivery_request_body(request);
    req.connect_timeout = limits.timeout;
    req.read_timeout = limits.timeout;
    req.follow_redirects = false;
    req.fresh_connection = true;
    req.max_body_bytes = limits.max_body_bytes;
    net::HttpResponse reply;
    try {
        net::HttpSession session;  // its own: no account's cookies or headers
        reply = session.send(req);
    } catch (const net::HttpError& e) {
        answer.failure = failure_text(e.kind);
        return answer;
    } catch (const std::exception&) {
        // The exception's own text is dropped, since it could quote the address.
        answer.failure = failure_text(net::HttpFailure::connect);
        return answer;
    }
    // Only a 2xx answer carries goods: a redirect's body is a login or error
    // page of the seller's site, not something to hand the buyer.
    if (reply.status < 200 || reply.status > 299) {
        // With redirects off, a 302 ends here as "HTTP 302".
        answer.failure = fmt::format("HTTP {}", reply.status);
        return answer;
    }
    answer.ok = true;
    // A blank 2xx body still leaves ok true with empty text; the caller has to decide what that
    // means.
    answer.text = delivery_text_of(body_as_utf8(reply.body, charset_of(reply.header("content-type"))));
    return answer;
}

}  // namespace sh::ship
