#pragma once
// The marketplace's business rejections ("FAIL_BIZ_..."), turned into the
// text the seller reads. The code goes last in full-width brackets so callers
// can still find it in the text (the lister looks for "MULTI_INVENTORY").
#include <string>
#include <string_view>

#include "net/form_encoding.h"

namespace sh::market {

// Rejection code -> hint, in the order shown to the host.
const net::Fields& biz_error_hints();

struct BizRejection {
    std::string code;     // "FAIL_BIZ_..." or "" when the ret text holds no full code
    std::string message;  // the text after "::", trimmed of quotes, spaces, ")" and "]"
    std::string text;     // the error text for the result record
};

BizRejection describe_biz_rejection(std::string_view ret_text);

}  // namespace sh::market
