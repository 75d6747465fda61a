#include "lister/local_item.h"

#include <cmath>
#include <string_view>

#include "base/lenient.h"
#include "base/pyish.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

// The text keys' rule: the text form of a true-like value, trimmed; the
// fallback when the value is empty or trims to nothing.
std::string text_field(const Json& v, std::string_view fallback = {}) {
    std::string s = lenient::trimmed_text_or_empty(v);
    return s.empty() ? std::string(fallback) : s;
}

}  // namespace

double lenient_number(const Json& v, double dflt) {
    const auto x = lenient::float_of(v);
    return x && std::isfinite(*x) ? *x : dflt;
}

Json normalize_item(const Json& it, double now) {
    const bool empty = !py_truthy(it);
    if (!empty && !it.is_object())
        throw NotARecordError(std::string("'") + py_type_name(it) + "' object has no attribute 'get'");
    // an empty value reads as an empty record: every member null
    const auto& m = [&](std::string_view key) -> const Json& {
        return lenient::member_or_null(empty ? lenient::empty_object() : it, key);
    };
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(14);
    // the keys are distinct and in their order: appended without a lookup
    auto put = [&](const char* key, Json value) { fields.emplace_back(key, std::move(value)); };
    put("item_id", text_field(m("item_id")));
    put("title", text_field(m("title")));
    put("desc", text_field(m("desc")));
    put("account_id", text_field(m("account_id")));
    put("account_name", text_field(m("account_name")));
    put("price", lenient_number(m("price")));
    put("status", text_field(m("status"), "UNKNOWN"));
    put("image_url", text_field(m("image_url")));
    put("source", text_field(m("source"), "manual"));
    put("note", text_field(m("note")));
    put("added_at", lenient_number(m("added_at"), now));
    put("checked_at", lenient_number(m("checked_at")));
    put("online", py_truthy(m("online")));
    put("last_error", text_field(m("last_error")));
    return out;
}

std::string online_status_to_local(const Json& status) {
    if (status.is_null()) return "UNKNOWN";
    const std::string s(py_strip(lenient::host_text(status)));
    if (s.empty()) return "UNKNOWN";
    for (std::string_view known : ITEM_STATUS)
        if (s == known) return s;
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"在售", "ON_SALE"},    {"在售中", "ON_SALE"}, {"0", "ON_SALE"},     {"已下架", "OFF_SHELF"},
        {"下架", "OFF_SHELF"},  {"1", "OFF_SHELF"},   {"草稿", "DRAFT"},     {"审核中", "AUDIT"},
        {"审核", "AUDIT"},      {"被驳回", "REJECT"},  {"已驳回", "REJECT"}};
    for (const auto& [label, local] : kLabels)
        if (s == label) return std::string(local);
    return "UNKNOWN";
}

}  // namespace sh::lister
