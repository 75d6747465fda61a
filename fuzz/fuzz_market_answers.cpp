// Gateway and upload answers of the business operations (outside input):
// every reader either gives its record or throws AnswerShapeError, never
// crashes; an item id found in a conversation is a run of 6 to 20 digits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "market_apis/category_answer.h"
#include "market_apis/conversations.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/online_catalog.h"
#include "market_apis/upload_answer.h"

namespace {

template <typename Fn>
void shape_checked(Fn&& fn) {
    try {
        fn();
    } catch (const sh::market::AnswerShapeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    sh::Json answer;
    try {
        answer = sh::parse_json(input);
    } catch (const sh::JsonError&) {
        answer = input;  // a text node: the item-id search parses JSON inside texts itself
    }
    const std::string id = sh::market::pick_item_id(answer);
    const size_t n = sh::utf8_length(id);
    if (!id.empty() && (n < 6 || n > 20)) __builtin_trap();
    static_cast<void>(sh::market::conversation_entry(answer));
    static_cast<void>(sh::market::extract_my_item(answer));
    static_cast<void>(sh::market::my_items_page(answer, 1));
    shape_checked([&] { static_cast<void>(sh::market::cat_candidates(answer)); });
    shape_checked([&] { static_cast<void>(sh::market::category_guess(answer)); });
    shape_checked([&] { static_cast<void>(sh::market::publish_location(answer)); });
    shape_checked([&] { static_cast<void>(sh::market::upload_result(answer)); });
    static_cast<void>(sh::market::parse_pix(answer));
    return 0;
}
