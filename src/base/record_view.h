#pragma once
// A record read member by member where it lives, for list-sized paths that
// need a few members of many records: the host's own dicts (the binding's
// view) or a Json record (JsonRecordView). A view is made with the names of
// the members a path reads and answers them by their place in that list, so
// a view over many records prepares the names once. A text member is a view
// of the record's characters; any other member a value (null when absent).
// The readings below are the lenient ones of base/lenient.h on such a member.
//
// Threads: a view is used by one thread at a time, under whatever rule its
// record has (the binding's view only with the GIL held); the readings are
// pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace sh {

// One member as read: a text (is_text, `text` valid while the record lives)
// or any other value.
class MemberRead {
public:
    MemberRead() = default;
    static MemberRead of_text(std::string_view text) {
        MemberRead m;
        m.is_text_ = true;
        m.text_ = text;
        return m;
    }
    static MemberRead of_value(const Json& value) {  // borrowed: lives as long as the record
        MemberRead m;
        m.borrowed_ = &value;
        return m;
    }
    static MemberRead of_owned(Json value) {
        MemberRead m;
        m.owned_ = std::move(value);
        return m;
    }

    bool is_text() const { return is_text_; }
    std::string_view text() const { return text_; }
    const Json& value() const { return borrowed_ ? *borrowed_ : owned_; }  // null for a text

private:
    bool is_text_ = false;
    std::string_view text_;
    const Json* borrowed_ = nullptr;
    Json owned_;
};

using MemberNames = std::span<const std::string_view>;

class RecordView {
public:
    virtual ~RecordView() = default;
    // The member named names[field] of the names the view was made with;
    // null when the record has none.
    virtual MemberRead member(size_t field) const = 0;
};

// A Json record (an object; anything else has no members).
class JsonRecordView final : public RecordView {
public:
    JsonRecordView(const Json& record, MemberNames names) : record_(record), names_(names) {}
    MemberRead member(size_t field) const override;

private:
    const Json& record_;
    MemberNames names_;
};

// bool(v).
bool is_present(const MemberRead& v);
// str(v) of a true-like value, "" for a false-like one.
std::string text_or_empty(const MemberRead& v);
// str(v).strip() of a true-like value, "" for a false-like one.
std::string trimmed_text_or_empty(const MemberRead& v);
// float(v) as the host reads it; nothing where it refuses.
std::optional<double> float_of(const MemberRead& v);

}  // namespace sh
