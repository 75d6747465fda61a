/*
 * Reads members of Json records and lists in place, handing out borrowed texts and values instead
 * of copies. Nested records and lists are passed to a callback as short-lived views, so a callback
 * must not keep the view it receives. The loose readings at the end take a text straight from its
 * characters and leave other values to the lenient functions.
 */
#include "base/record_view.h"

#include "base/lenient.h"
#include "base/pyish.h"

namespace sh {

MemberRead JsonRecordView::member(size_t field) const {
    const Json* v = lenient::find_member(record_, names_[field]);
    if (!v) return {};
    if (v->is_string()) return MemberRead::of_text(v->get_ref<const std::string&>());
    return MemberRead::of_value(*v);
}

bool RecordView::member_record(size_t field, MemberNames names, RecordFn fn) const {
    // The local keeps an owned value alive while fn runs, since the view only refers to it. A text
    // member has a null value() and so returns false.
    const MemberRead m = member(field);
    if (!m.value().is_object()) return false;
    fn(JsonRecordView(m.value(), names));
    return true;
}

bool RecordView::member_list(size_t field, ListFn fn) const {
    const MemberRead m = member(field);
    if (!m.value().is_array()) return false;
    fn(JsonListView(m.value()));
    return true;
}

// Looks the member up directly, so no MemberRead is built on the way to the nested record.
bool JsonRecordView::member_record(size_t field, MemberNames names, RecordFn fn) const {
    const Json* v = lenient::find_member(record_, names_[field]);
    if (!v || !v->is_object()) return false;
    fn(JsonRecordView(*v, names));
    return true;
}

bool JsonRecordView::member_list(size_t field, ListFn fn) const {
    const Json* v = lenient::find_member(record_, names_[field]);
    if (!v || !v->is_array()) return false;
    fn(JsonListView(*v));
    return true;
}

MemberRead JsonListView::element(size_t i) const {
    // No bounds check here: i must be below size(), which is 0 for anything but an array.
    const Json& v = list_[i];
    if (v.is_string()) return MemberRead::of_text(v.get_ref<const std::string&>());
    return MemberRead::of_value(v);
}

void JsonListView::element_record(size_t i, MemberNames names, RecordFn fn) const {
    const Json& v = list_[i];
    if (v.is_object()) fn(JsonRecordView(v, names));
    else fn(EmptyRecordView());
}

MemberRead RemappedView::member(size_t field) const {
    MemberRead m = base_.member(map_[field]);
    // Turns absent into a present null, so is_absent() is false while value() still reads null.
    if (m.is_absent() && absent_as_null_) return MemberRead::of_owned(nullptr);
    return m;
}

// Only an empty text is false-like: "0" and " " both count as present.
bool is_present(const MemberRead& v) { return v.is_text() ? !v.text().empty() : lenient::is_present(v.value()); }

std::string text_or_empty(const MemberRead& v) {
    if (v.is_text()) return std::string(v.text());
    return lenient::text_or_empty(v.value());
}

std::string trimmed_text_or_empty(const MemberRead& v) {
    if (v.is_text()) return std::string(py_strip(v.text()));
    return lenient::trimmed_text_or_empty(v.value());
}

std::optional<double> float_of(const MemberRead& v) {
    if (v.is_text()) return py_float_from_text(v.text());
    return lenient::float_of(v.value());
}

std::optional<double> float_unbounded(const MemberRead& v) {
    if (v.is_text()) return py_float_from_text(v.text());
    return lenient::float_unbounded(v.value());
}

}  // namespace sh
