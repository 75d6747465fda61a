/*
 * Normalises entries of the local item list and writes them back as JSON, driven by one table that
 * pairs keys with struct members. Reading, renormalising, serialising and the name list all walk
 * that table in its order, and record views are addressed by position in it. A JSON value goes
 * through local_item_of into read_local_item, while an entry edited in place goes through
 * renormalize. A separate pair of functions maps online status labels to local ones.
 */
#include "lister/local_item.h"

#include <array>
#include <cmath>
#include <string_view>

#include "base/lenient.h"
#include "base/pyish.h"
#include "lister/lister_constants.h"

namespace sh::lister {

namespace {

// A value too large for a double gives no number, as a non-finite one does.
double number_field(const MemberRead& v, double dflt) {
    const auto x = float_unbounded(v);
    return x && std::isfinite(*x) ? *x : dflt;
}

using I = LocalItem;
// A row sets one of text, number and flag. The loops below test text, then number, and otherwise
// use flag unchecked, so a row setting none would go through a null member pointer. A row's
// position is also its index in a record view.
constexpr LocalItemField kFields[] = {
    {.key = "item_id", .text = &I::item_id},
    {.key = "title", .text = &I::title},
    {.key = "desc", .text = &I::desc},
    {.key = "account_id", .text = &I::account_id, .repeats = true},
    {.key = "account_name", .text = &I::account_name, .repeats = true},
    {.key = "price", .number = &I::price},
    {.key = "status", .text = &I::status, .fallback = "UNKNOWN", .repeats = true},
    {.key = "image_url", .text = &I::image_url},
    {.key = "source", .text = &I::source, .fallback = "manual", .repeats = true},
    {.key = "note", .text = &I::note},
    {.key = "added_at", .number = &I::added_at, .defaults_to_now = true},
    {.key = "checked_at", .number = &I::checked_at},
    {.key = "online", .flag = &I::online},
    {.key = "last_error", .text = &I::last_error, .repeats = true},
};

constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kFields)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kFields[i].key;
    return names;
}();

// An empty record: every member absent.
struct NoMembers final : RecordView {
    MemberRead member(size_t) const override { return {}; }
};

}  // namespace

double lenient_number(const Json& v, double dflt) { return number_field(MemberRead::of_value(v), dflt); }

std::span<const LocalItemField> local_item_fields() { return kFields; }
MemberNames local_item_names() { return kNames; }

LocalItem read_local_item(const RecordView& record, double now) {
    LocalItem item;
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const LocalItemField& f = kFields[i];
        const MemberRead v = record.member(i);
        if (f.text) {
            // the text form of a true-like value, trimmed; the fallback when that leaves nothing
            std::string& out = item.*f.text;
            if (v.is_text()) out = py_strip(v.text());
            else out = lenient::trimmed_text_or_empty(v.value());
            // Rows that name no fallback have an empty one, so their text stays empty; a status of
            // two spaces becomes UNKNOWN.
            if (out.empty()) out = f.fallback;
        } else if (f.number) {
            // Only a missing or unreadable added_at takes the time of the read; a stored 0 is a
            // finite number and stays 0.
            item.*f.number = number_field(v, f.defaults_to_now ? now : 0.0);
        } else {
            item.*f.flag = is_present(v);
        }
    }
    return item;
}

LocalItem local_item_of(const Json& it, double now) {
    // Emptiness is tested before kind: null yields an entry of defaults, while a non-empty text
    // throws.
    if (!lenient::is_present(it)) return read_local_item(NoMembers{}, now);
    if (!it.is_object()) throw NotARecordError(std::string("'") + py_type_name(it) + "' object has no attribute 'get'");
    return read_local_item(JsonRecordView(it, kNames), now);
}

namespace {

// Ends that are printable ASCII strip to nothing less: the usual entry is
// known trimmed without decoding its ends.
bool plainly_trimmed(std::string_view s) {
    // Bytes of multi-byte characters fail this test whether char is signed (they are negative) or
    // unsigned (they are above 0x7f), so texts with such ends take the full py_strip route.
    const auto graphic = [](char c) { return c > ' ' && c < '\x7f'; };
    return !s.empty() && graphic(s.front()) && graphic(s.back());
}

}  // namespace

void renormalize(LocalItem& item, double now) {
    for (const LocalItemField& f : kFields) {
        if (f.text) {
            std::string& s = item.*f.text;
            if (plainly_trimmed(s)) continue;
            const std::string_view kept = py_strip(s);
            // kept is a view into s, so a new string is built before s is overwritten. Equal sizes
            // mean nothing was stripped, and s is left alone.
            if (kept.empty()) s = std::string(f.fallback);
            else if (kept.size() != s.size()) s = std::string(kept);
        } else if (f.number && !std::isfinite(item.*f.number)) {
            item.*f.number = f.defaults_to_now ? now : 0.0;
        }
    }
}

Json to_json(const LocalItem& item) {
    Json out = Json::object();
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(std::size(kFields));
    // the keys are distinct and in their order: appended without a lookup
    for (const LocalItemField& f : kFields) {
        if (f.text) fields.emplace_back(f.key, item.*f.text);
        else if (f.number) fields.emplace_back(f.key, item.*f.number);
        else fields.emplace_back(f.key, item.*f.flag);
    }
    return out;
}

Json normalize_item(const Json& it, double now) { return to_json(local_item_of(it, now)); }

namespace {

std::string status_of_text(std::string_view text) {
    const std::string s(py_strip(text));
    if (s.empty()) return "UNKNOWN";
    // A status that is already a local one passes unchanged before the labels are tried. Both
    // comparisons are exact after trimming.
    for (std::string_view known : ITEM_STATUS)
        if (s == known) return s;
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"在售", "ON_SALE"},   {"在售中", "ON_SALE"}, {"0", "ON_SALE"},    {"已下架", "OFF_SHELF"},
        {"下架", "OFF_SHELF"}, {"1", "OFF_SHELF"},    {"草稿", "DRAFT"},   {"审核中", "AUDIT"},
        {"审核", "AUDIT"},     {"被驳回", "REJECT"},  {"已驳回", "REJECT"}};
    for (const auto& [label, local] : kLabels)
        if (s == label) return std::string(local);
    return "UNKNOWN";
}

}  // namespace

std::string online_status_to_local(const Json& status) {
    if (status.is_null()) return "UNKNOWN";
    if (status.is_string()) return status_of_text(status.get_ref<const std::string&>());
    // An integer is matched through its text: 0 becomes "0" and then ON_SALE, 1 becomes OFF_SHELF.
    // Zero is therefore a real status here, not an empty value.
    return status_of_text(lenient::host_text(status));
}

std::string online_status_to_local(const MemberRead& status) {
    return status.is_text() ? status_of_text(status.text()) : online_status_to_local(status.value());
}

}  // namespace sh::lister
