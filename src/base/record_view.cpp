#include "base/record_view.h"

#include "base/lenient.h"
#include "base/pycoerce.h"
#include "base/pyish.h"

namespace sh {

MemberRead JsonRecordView::member(size_t field) const {
    const Json* v = lenient::find_member(record_, names_[field]);
    if (!v) return {};
    if (v->is_string()) return MemberRead::of_text(v->get_ref<const std::string&>());
    return MemberRead::of_value(*v);
}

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

}  // namespace sh
