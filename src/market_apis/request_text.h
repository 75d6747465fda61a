#pragma once
// Whether a gateway request can go out as the text it stands for. A lone
// surrogate the host handed over has no UTF-8 form: the three bytes that
// stand for it in the core would be signed as they are, read otherwise by the
// gateway, and the request refused as if its signature or login were bad.
// Such a request is never sent. No state; any thread.
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh::market {

struct UnsendableRequest : std::runtime_error {
    UnsendableRequest(std::string part, const std::string& message)
        : std::runtime_error(message), part(std::move(part)) {}
    std::string part;  // which text: the address, a parameter, the data, the signing token
};

// Throws UnsendableRequest for the first of the request's texts that is not
// UTF-8; its message says what and that nothing was sent.
void require_utf8_request(std::string_view url, const Json& frame, std::string_view data, std::string_view token);

}  // namespace sh::market
