#pragma once
// A record read member by member where it lives, for list-sized paths that
// need a few members of many records: the host's own dicts (the binding's
// view) or a Json record (JsonRecordView). A view is made with the names of
// the members a path reads and answers them by their place in that list, so
// a view over many records prepares the names once. A text member is a view
// of the record's characters; any other member a value (null when absent).
// The readings below are the lenient ones of base/lenient.h on such a member.
// A member that is itself a record or a list is read further in place
// (member_record, member_list), so a path reading a nested record converts
// nothing it does not read either.
//
// Threads: a view is used by one thread at a time, under whatever rule its
// record has (the binding's view only with the GIL held); the readings are
// pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/function_ref.h"
#include "base/json.h"

namespace sh {

// One member as read: a text (is_text, `text` valid while the record lives)
// or any other value; a default MemberRead is an absent member, whose value
// reads as null. `origin` is the object the member was read from where a
// view over another representation made it (opaque here: only that view's
// own writers interpret it), else null.
class MemberRead {
public:
    MemberRead() = default;
    static MemberRead of_text(std::string_view text, const void* origin = nullptr) {
        MemberRead m;
        m.present_ = true;
        m.is_text_ = true;
        m.text_ = text;
        m.origin_ = origin;
        return m;
    }
    static MemberRead of_value(const Json& value) {  // borrowed: lives as long as the record
        MemberRead m;
        m.present_ = true;
        m.borrowed_ = &value;
        return m;
    }
    static MemberRead of_owned(Json value, const void* origin = nullptr) {
        MemberRead m;
        m.present_ = true;
        m.owned_ = std::move(value);
        m.origin_ = origin;
        return m;
    }

    bool is_absent() const { return !present_; }
    bool is_text() const { return is_text_; }
    std::string_view text() const { return text_; }
    const Json& value() const { return borrowed_ ? *borrowed_ : owned_; }  // null for a text
    const void* origin() const { return origin_; }

private:
    bool present_ = false;
    bool is_text_ = false;
    std::string_view text_;
    const Json* borrowed_ = nullptr;
    Json owned_;
    const void* origin_ = nullptr;
};

// The names a view is made with. Views over another representation may key
// what they prepare for a list of names by its address: give lists that
// live as long as the program (a constexpr array).
using MemberNames = std::span<const std::string_view>;

class RecordView;
class ListView;
using RecordFn = FunctionRef<void(const RecordView&)>;
using ListFn = FunctionRef<void(const ListView&)>;

class RecordView {
public:
    virtual ~RecordView() = default;
    // The member named names[field] of the names the view was made with;
    // absent when the record has none.
    virtual MemberRead member(size_t field) const = 0;
    // fn(the member viewed as a record with `names`) when it is a record;
    // false (fn not run) when it is none. By default through member().
    virtual bool member_record(size_t field, MemberNames names, RecordFn fn) const;
    // fn(the member viewed as a list) when it is one; false otherwise.
    virtual bool member_list(size_t field, ListFn fn) const;
};

// A list read element by element where it lives.
class ListView {
public:
    virtual ~ListView() = default;
    virtual size_t size() const = 0;
    virtual MemberRead element(size_t i) const = 0;
    // fn(element i viewed as a record with `names`); an element that is no
    // record is viewed as one without members.
    virtual void element_record(size_t i, MemberNames names, RecordFn fn) const = 0;
};

// A record without members (an empty value, or anything that is no record).
class EmptyRecordView final : public RecordView {
public:
    MemberRead member(size_t) const override { return {}; }
};

// A Json record (an object; anything else has no members).
class JsonRecordView final : public RecordView {
public:
    JsonRecordView(const Json& record, MemberNames names) : record_(record), names_(names) {}
    MemberRead member(size_t field) const override;
    bool member_record(size_t field, MemberNames names, RecordFn fn) const override;
    bool member_list(size_t field, ListFn fn) const override;

private:
    const Json& record_;
    MemberNames names_;
};

// A Json list (an array; anything else has no elements).
class JsonListView final : public ListView {
public:
    explicit JsonListView(const Json& list) : list_(list) {}
    size_t size() const override { return list_.is_array() ? list_.size() : 0; }
    MemberRead element(size_t i) const override;
    void element_record(size_t i, MemberNames names, RecordFn fn) const override;

private:
    const Json& list_;
};

// Another view's members under other places: field i of this view is
// member map[i] of `base`. With `absent_as_null` an absent member reads as
// a null one (a record built by copying those members over, absent or not).
class RemappedView final : public RecordView {
public:
    RemappedView(const RecordView& base, std::span<const size_t> map, bool absent_as_null)
        : base_(base), map_(map), absent_as_null_(absent_as_null) {}
    MemberRead member(size_t field) const override;
    bool member_record(size_t field, MemberNames names, RecordFn fn) const override {
        return base_.member_record(map_[field], names, fn);
    }
    bool member_list(size_t field, ListFn fn) const override { return base_.member_list(map_[field], fn); }

private:
    const RecordView& base_;
    std::span<const size_t> map_;
    bool absent_as_null_;
};

// bool(v).
bool is_present(const MemberRead& v);
// str(v) of a true-like value, "" for a false-like one.
std::string text_or_empty(const MemberRead& v);
// str(v).strip() of a true-like value, "" for a false-like one.
std::string trimmed_text_or_empty(const MemberRead& v);
// float(v) as the host reads it; nothing where it refuses.
std::optional<double> float_of(const MemberRead& v);
// float(v) with a value beyond a double as an infinity (lenient::float_unbounded).
std::optional<double> float_unbounded(const MemberRead& v);

}  // namespace sh
