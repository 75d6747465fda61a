/*
 * Turns the gateway's ret text into a rejection code, the raw message and one line to display.
 * describe_biz_rejection finds the code, looks it up in biz_error_hints, and falls back to the
 * message, the code or the start of the ret text when the table has no hint. The table is a
 * function-local static, built on first use and handed out by reference.
 */
#include "market_apis/biz_rejection.h"

#include "base/utf8.h"

namespace sh::market {

namespace {

// ASCII capitals, digits and underscore only, so the first ':' or lowercase letter ends a code.
bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The result is a view into the caller's text, so it has to be copied before that text goes away.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

}  // namespace

const net::Fields& biz_error_hints() {
    static const net::Fields hints{
        {"FAIL_BIZ_CHANNEL_CAT_ID_PATH_QUERY_ERROR",
         "闲鱼拒绝：渠道类目路径查询失败 —— 模板里缺 channelCatId。请到「商品上架」编辑这个商品，点一次「AI 识别分类」保存后再发布"},
        {"FAIL_BIZ_ITEM_ERROR_MULTI_INVENTORY_ITEM_CAN_NOT_PUBLISH", "闲鱼拒绝：不能发布多库存宝贝 —— 库存请填 1"},
        {"FAIL_BIZ_ITEM_TITLE_INVALID", "闲鱼拒绝：商品标题不合规"},
        {"FAIL_BIZ_ITEM_PRICE_INVALID", "闲鱼拒绝：商品价格不合规"},
    };
    return hints;
}

BizRejection describe_biz_rejection(std::string_view ret) {
    static constexpr std::string_view kPrefix = "FAIL_BIZ_";
    BizRejection out;
    // The first "FAIL_BIZ_" followed by at least one code character, then
    // optionally "::" and a message running up to the next quote.
    for (size_t at = ret.find(kPrefix); at != std::string_view::npos; at = ret.find(kPrefix, at + 1)) {
        size_t end = at + kPrefix.size();
        while (end < ret.size() && is_code_char(ret[end])) ++end;
        // A bare prefix is no code; the search resumes one byte further on, so a complete code
        // later in the text is still found.
        if (end == at + kPrefix.size()) continue;
        out.code = std::string(ret.substr(at, end - at));
        if (ret.substr(end, 2) == "::") {
            // In ['FAIL_BIZ_X::bad price'] the code ends at the first ':', the message starts two
            // bytes later and the closing quote ends it, giving "bad price".
            const size_t msg_start = end + 2;
            size_t msg_end = msg_start;
            while (msg_end < ret.size() && ret[msg_end] != '\'' && ret[msg_end] != '"') ++msg_end;
            out.message = std::string(strip_chars(ret.substr(msg_start, msg_end - msg_start), "'\" )]"));
        }
        break;
    }

    std::string hint;
    // No entry has an empty code, so a text without a code gets no hint.
    for (const auto& [code, text] : biz_error_hints())
        if (code == out.code) hint = text;
    std::string detail;
    if (!hint.empty()) {
        detail = hint;
    } else {
        detail = "闲鱼拒绝了这次请求：";
        if (!out.message.empty()) detail += out.message;
        else if (!out.code.empty()) detail += out.code;
        else detail += utf8_prefix(ret, 120);
    }
    // The code is appended even when the detail already ends with it for lack of a message.
    out.text = out.code.empty() ? detail : detail + "［" + out.code + "］";
    return out;
}

}  // namespace sh::market
