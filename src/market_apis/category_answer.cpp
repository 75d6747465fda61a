/*
 * Reads category recognition and address answers into records. category_guess takes the main
 * prediction and adds the offers that cat_candidates collects from the cards; publish_location
 * picks one address and lists the alternatives. Missing or falsy parts mostly turn into empty
 * values, while a truthy part of the wrong type throws AnswerShapeError, so callers have to expect
 * both an empty or error record and an exception.
 */
#include "market_apis/category_answer.h"

#include "base/lenient.h"
#include "base/pyish.h"
#include "base/utf8.h"
#include "market_apis/gateway_answer.h"
#include "market_apis/market_values.h"

namespace sh::market {

namespace {

constexpr const char* kCategoryCardId = "-10000";

// The shared static array lets the empty case return a reference too. Absent and falsy members
// read as an empty list; a truthy non-list throws.
const Json& list_member(const Json& obj, const char* key) {
    static const Json empty = Json::array();
    const Json* v = lenient::truthy_member(obj, key);
    if (!v) return empty;
    if (!v->is_array()) throw AnswerShapeError(std::string(key) + " is not a list");
    return *v;
}

// The message follows Python's wording for an attribute error, with the place added in brackets.
const Json& require_entry(const Json& v, const char* what) {
    if (!v.is_object())
        throw AnswerShapeError(std::string("'") + py_type_name(v) + "' object has no attribute 'get' (" + what + ")");
    return v;
}

}  // namespace

std::vector<CategoryCandidate> cat_candidates(const Json& raw) {
    std::vector<CategoryCandidate> out;
    if (!raw.is_object()) return out;
    for (const Json& card : list_member(raw, "cardList")) {
        // A falsy card, such as null, counts as an empty object and is then dropped by the id
        // test; a truthy non-object throws.
        const Json& cd = lenient::is_present(card) ? object_member(require_entry(card, "cardList"), "cardData")
                                                   : lenient::empty_object();
        // Compared as text, so that the number -10000 and the text "-10000" both match.
        if (lenient::host_text(lenient::member_or(cd, "propertyId", nullptr)) != kCategoryCardId) continue;
        for (const Json& v : list_member(cd, "valuesList")) {
            // Stricter than for cards: a null in this list throws instead of being skipped.
            require_entry(v, "valuesList");
            std::string name = lenient::member_text_if_truthy(v, "catName");
            // The fallback is chosen before stripping, so a catName of blanks only does not fall
            // back to channelCatName; it strips to "" and the offer is dropped.
            if (name.empty()) name = lenient::member_text_if_truthy(v, "channelCatName");
            name = std::string(py_strip(name));
            std::string channel = lenient::member_text_if_truthy(v, "channelCatId");
            if (name.empty() || channel.empty()) continue;
            CategoryCandidate c;
            c.cat_id = lenient::member_text_if_truthy(v, "catId");
            c.cat_name = std::move(name);
            c.channel_cat_id = std::move(channel);
            c.tb_cat_id = lenient::member_text_if_truthy(v, "tbCatId");
            c.score = lenient::member_or(v, "score", nullptr);
            out.push_back(std::move(c));
        }
    }
    return out;
}

Json category_guess(const Json& result) {
    const Json* predict_top = lenient::truthy_member(result, "categoryPredictResult");
    // A prediction at the top level wins over the one nested under "data".
    const Json& predict = predict_top ? require_entry(*predict_top, "categoryPredictResult")
                                      : object_member(object_member(result, "data"), "categoryPredictResult");
    CategoryGuess guess;
    guess.cat_id = lenient::member_text_if_truthy(predict, "catId");
    // Without a category id the caller gets an error record, not an exception; it quotes the start
    // of the answer.
    if (guess.cat_id.empty())
        return error_record("类目识别返回为空: " + std::string(utf8_prefix(dump_json(result, kCompact), 200)));
    guess.candidates = cat_candidates(result);
    guess.confidence = lenient::member_or(predict, "confidence", 0);
    // A confidence of 0 counts as not given. With confidence 0 and a first candidate scored 0.8
    // the guess carries 0.8; if that score is falsy too, the original value stays.
    if (!lenient::is_present(guess.confidence) && !guess.candidates.empty() &&
        lenient::is_present(guess.candidates.front().score))
        guess.confidence = guess.candidates.front().score;
    // The name keeps its JSON type, whereas the ids around it are turned into text.
    const Json* name = lenient::truthy_member(predict, "catName");
    guess.cat_name = name ? *name : Json("");
    guess.channel_cat_id = lenient::member_text_if_truthy(predict, "channelCatId");
    guess.tb_cat_id = lenient::member_text_if_truthy(predict, "tbCatId");
    return guess.to_json();
}

Json publish_location(const Json& result) {
    Json addrs = Json::array();
    if (const Json* common = lenient::truthy_member(result, "commonAddresses"); common && common->is_array())
        addrs = *common;
    const Json* chosen = lenient::truthy_member(result, "selectedPoi");
    // The explicit selection wins, then the first common address. The pointer may refer into
    // addrs, so addrs must not change from here on.
    if (!chosen && !addrs.empty()) chosen = &addrs.front();
    PublishLocation loc;
    if (!chosen) return loc.to_json();
    require_entry(*chosen, "selectedPoi");
    auto named = [&](const char* key) {
        const Json* v = lenient::truthy_member(*chosen, key);
        return v ? *v : Json("");
    };
    loc.prov = named("prov");
    loc.city = named("city");
    loc.area = named("area");
    loc.poi = named("poi");
    loc.division_id = lenient::member_text_if_truthy(*chosen, "divisionId");
    // With a selected address but no common ones, the list holds just the selected one, so it is
    // not empty once an address was chosen.
    loc.all = addrs.empty() ? Json::array({*chosen}) : addrs;
    return loc.to_json();
}

}  // namespace sh::market
