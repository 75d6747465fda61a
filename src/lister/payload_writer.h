#pragma once
// Where a publish payload is written: the core's Json (JsonPayloadWriter),
// or the binding's writer, which builds the host's dicts and lists directly.
// The payload's member names and constant texts are the `PayloadWord`s, so
// a writer makes each of them once; values taken unchanged from an input
// arrive as the MemberRead the input's view gave.
//
// Threads: a writer is used by one thread; the Json one has no other rule.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record_view.h"
#include "lister/lister_constants.h"

namespace sh::lister {

// A table, laid out as one (clang-format wraps it anew on each run).
// clang-format off
#define SH_PAYLOAD_WORDS(X)                                                                                     \
    X(freebies, "freebies") X(itemTypeStr, "itemTypeStr") X(b, "b") X(quantity, "quantity")                     \
    X(simpleItem, "simpleItem") X(text_true, "true") X(text_false, "false") X(imageInfoDOList, "imageInfoDOList") \
    X(extraInfo, "extraInfo") X(isH, "isH") X(isT, "isT") X(raw, "raw") X(isQrCode, "isQrCode") X(url, "url")   \
    X(heightSize, "heightSize") X(widthSize, "widthSize") X(major, "major") X(type, "type") X(status, "status") \
    X(done, "done") X(itemTextDTO, "itemTextDTO") X(desc, "desc") X(title, "title")                             \
    X(titleDescSeparate, "titleDescSeparate") X(itemLabelExtList, "itemLabelExtList")                           \
    X(itemPriceDTO, "itemPriceDTO") X(priceInCent, "priceInCent") X(origPriceInCent, "origPriceInCent")         \
    X(userRightsProtocols, "userRightsProtocols") X(enable, "enable") X(serviceCode, "serviceCode")             \
    X(skill_play_no_mind, "SKILL_PLAY_NO_MIND") X(itemPostFeeDTO, "itemPostFeeDTO")                             \
    X(canFreeShipping, "canFreeShipping") X(supportFreight, "supportFreight") X(onlyTakeSelf, "onlyTakeSelf")   \
    X(postPriceInCent, "postPriceInCent") X(templateId, "templateId") X(template_distance, "-100")              \
    X(text_zero, "0") X(empty, "") X(itemAddrDTO, "itemAddrDTO") X(area, "area") X(city, "city")                \
    X(divisionId, "divisionId") X(gps, "gps") X(poiId, "poiId") X(poiName, "poiName") X(prov, "prov")           \
    X(defaultPrice, "defaultPrice") X(itemCatDTO, "itemCatDTO") X(catId, "catId") X(catName, "catName")         \
    X(channelCatId, "channelCatId") X(tbCatId, "tbCatId") X(uniqueCode, "uniqueCode")                           \
    X(unique_code, PUBLISH_UNIQUE_CODE) X(sourceId, "sourceId") X(scene, PUBLISH_SCENE) X(bizcode, "bizcode")   \
    X(publishScene, "publishScene") X(error, "error")
// clang-format on

enum class PayloadWord : std::uint8_t {
#define SH_WORD_ENUM(id, text) id,
    SH_PAYLOAD_WORDS(SH_WORD_ENUM)
#undef SH_WORD_ENUM
};

inline constexpr std::array<std::string_view, 0
#define SH_WORD_COUNT(id, text) +1
                            SH_PAYLOAD_WORDS(SH_WORD_COUNT)
#undef SH_WORD_COUNT
                            >
    kPayloadWords{
#define SH_WORD_TEXT(id, text) std::string_view(text),
        SH_PAYLOAD_WORDS(SH_WORD_TEXT)
#undef SH_WORD_TEXT
    };

constexpr std::string_view word_text(PayloadWord w) { return kPayloadWords[static_cast<size_t>(w)]; }

// A member of a record whose keys are known in advance, with the value it
// holds until it is written: null, a constant text, a truth value or a
// whole number.
struct ShapeMember {
    enum class Kind : std::uint8_t { null, word, flag, integer };
    PayloadWord key;
    Kind kind = Kind::null;
    PayloadWord word = PayloadWord::empty;
    bool flag = false;
    std::int64_t integer = 0;
};
// Give shapes that live as long as the program: a writer may prepare a
// record of each once and key it by the shape's address.
using RecordShape = std::span<const ShapeMember>;

// Records and lists are opened as the member `key` of the open record, or
// as the next element of the open list (`key` unused there), or, when none
// is open, as the payload itself; each is closed before its parent.
class PayloadWriter {
public:
    using Word = PayloadWord;
    virtual ~PayloadWriter() = default;
    virtual void open_record(Word key, size_t size_hint) = 0;
    // A record with the shape's members in its order; a member written
    // into it takes the place of its key's.
    virtual void open_shaped(Word key, RecordShape shape) = 0;
    virtual void open_list(Word key, size_t size_hint) = 0;
    virtual void close() = 0;
    virtual void flag(Word key, bool value) = 0;
    virtual void integer(Word key, std::int64_t value) = 0;
    virtual void word(Word key, Word value) = 0;              // a constant text
    virtual void text(Word key, std::string_view value) = 0;  // a text made here
    // A value taken unchanged from an input (an absent member writes null).
    virtual void member(Word key, const MemberRead& value) = 0;
    // str(value) of a present member (a text is its own text form).
    virtual void text_of(Word key, const MemberRead& value) = 0;
    // The record {"error": text} in place of a payload (nothing else written).
    virtual void refusal(std::string_view text) = 0;
};

class JsonPayloadWriter final : public PayloadWriter {
public:
    void open_record(Word key, size_t size_hint) override;
    void open_shaped(Word key, RecordShape shape) override;
    void open_list(Word key, size_t size_hint) override;
    void close() override {
        open_.pop_back();
        shaped_.pop_back();
    }
    void flag(Word key, bool value) override { add(key, value); }
    void integer(Word key, std::int64_t value) override { add(key, value); }
    void word(Word key, Word value) override { add(key, std::string(word_text(value))); }
    void text(Word key, std::string_view value) override { add(key, std::string(value)); }
    void member(Word key, const MemberRead& value) override;
    void text_of(Word key, const MemberRead& value) override { add(key, sh::text_or_empty(value)); }
    void refusal(std::string_view text) override { root_ = Json{{word_text(Word::error), std::string(text)}}; }
    Json take() { return std::move(root_); }

private:
    Json& add(Word key, Json value);
    Json& open(Word key, Json value, bool shaped);
    Json root_;
    std::vector<Json*> open_;  // the open records and lists, innermost last
    std::vector<bool> shaped_;
};

}  // namespace sh::lister
