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
    out["item_id"] = text_field(m("item_id"));
    out["title"] = text_field(m("title"));
    out["desc"] = text_field(m("desc"));
    out["account_id"] = text_field(m("account_id"));
    out["account_name"] = text_field(m("account_name"));
    out["price"] = lenient_number(m("price"));
    out["status"] = text_field(m("status"), "UNKNOWN");
    out["image_url"] = text_field(m("image_url"));
    out["source"] = text_field(m("source"), "manual");
    out["note"] = text_field(m("note"));
    out["added_at"] = lenient_number(m("added_at"), now);
    out["checked_at"] = lenient_number(m("checked_at"));
    out["online"] = py_truthy(m("online"));
    out["last_error"] = text_field(m("last_error"));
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
