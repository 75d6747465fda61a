#pragma once
// The seller's own delivery web service (delivery type "api"): one POST of
// the JSON body {"item_id", "buyer_id", "order_id", "units" (integer)}, in
// this order, to the address the rule holds, as written; the delivery text is
// the first truthy of `content`, `card`, `key`, `url` of a JSON-record reply,
// else the whole body as text (in the charset the reply declares, UTF-8
// otherwise), trimmed. Only a 2xx answer delivers; any other status fails.
//
// Safety: a session of its own for every call, so no marketplace cookie or
// header reaches the seller and nothing the seller sets is kept; a fresh
// connection, so libcurl never re-sends the request on a reused one (the
// service may hand out goods per request); no redirect followed; at most
// max_body_bytes of reply. A failure is described by the status ("HTTP 500")
// or the kind of failure only, never by the address, headers or body, which
// may carry the seller's secrets.
//
// Blocks the calling thread up to the time limit; keeps no state; safe from
// any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sh::ship {

struct DeliveryLimits {
    double timeout = 15;                   // seconds of clock time: connecting, and between bytes
    std::size_t max_body_bytes = 1 << 20;  // 1 MiB
};

struct DeliveryRequest {
    std::string url;
    std::string item_id;
    std::string buyer_id;
    std::string order_id;
    std::int64_t units = 1;
};

struct DeliveryAnswer {
    bool ok = false;
    std::string text;  // ok: the delivery text, trimmed (may be empty)
    std::string failure;  // not ok: "HTTP <status>", "连接失败", "请求超时", "读取回复失败" or "回复过大"
};

// The request body, exactly as sent.
std::string delivery_request_body(const DeliveryRequest& request);

// Never throws for a failure of the exchange; the answer says what went wrong.
DeliveryAnswer call_delivery_service(const DeliveryRequest& request, const DeliveryLimits& limits = {});

// The delivery text of a reply body (already decoded to UTF-8), trimmed.
std::string delivery_text_of(const std::string& body);

// A body in `charset` (a Content-Type's charset parameter; "" for none) as
// UTF-8; undecodable bytes become U+FFFD. An unknown charset reads as UTF-8.
std::string body_as_utf8(const std::string& body, const std::string& charset);

// The charset parameter of a Content-Type value, lower-cased, quotes removed.
std::string charset_of(const std::string& content_type);

}  // namespace sh::ship
