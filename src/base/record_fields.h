#pragma once
// A struct's mapping to a record declared once, in one field table: one
// `field(key, &S::member)` a member, in the record's order. The same table
// writes the struct as a record (its members in the table's order) and reads
// one back from a record that may have passed through other hands. A member
// the record lacks, or any member of a value that is no record, keeps the
// struct's default; a member that is there is read by the rule of the
// member's type, the host's readings of a loose value:
//   std::string            str(v); null reads ""
//   std::int64_t           int(v) (base/pyish.h); what it refuses reads 0
//   double                 float(v) (lenient::float_of); what it refuses reads 0.0
//   std::optional<double>  the same, nothing where it refuses
//   Json                   the value as received, null included
//   std::vector<Json>      a list's entries; anything else reads empty
//   std::vector<T>         a list's entries, each by T::from_json; T::to_json writes one
// A field whose reading differs names its own: `field(key, &S::member, read)`
// with `read` a function of the present value giving the member's type.
//
// Threads: pure functions of their arguments; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/lenient.h"
#include "base/pyish.h"

namespace sh::record {

struct TypeRule {};  // the reading of the member's type

template <class S, class M, class Read = TypeRule>
struct Field {
    std::string_view key;
    M S::*member;
    Read read;
};

template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
    return {key, member, TypeRule{}};
}
template <class S, class M, class Read>
constexpr Field<S, M, Read> field(std::string_view key, M S::*member, Read read) {
    return {key, member, read};
}

namespace detail {

// A list of records (written by their to_json, read by their from_json).
template <class T>
struct is_record_list : std::false_type {};
template <class T>
struct is_record_list<std::vector<T>> : std::bool_constant<!std::is_same_v<T, Json>> {};

template <class M>
Json value_of(const M& m) {
    if constexpr (std::is_same_v<M, std::optional<double>>) {
        return m ? Json(*m) : Json();
    } else if constexpr (is_record_list<M>::value) {
        Json list = Json::array();
        for (const auto& e : m) list.push_back(e.to_json());
        return list;
    } else {
        return Json(m);
    }
}

template <class M>
void read_value(const Json& v, M& m) {
    if constexpr (std::is_same_v<M, std::string>) {
        m = v.is_null() ? std::string() : lenient::host_text(v);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        m = py_int_of(v).value_or(0);
    } else if constexpr (std::is_same_v<M, double>) {
        m = lenient::float_of(v).value_or(0.0);
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        m = lenient::float_of(v);
    } else if constexpr (std::is_same_v<M, Json>) {
        m = v;
    } else if constexpr (std::is_same_v<M, std::vector<Json>>) {
        m.clear();
        if (v.is_array()) m.assign(v.begin(), v.end());
    } else if constexpr (is_record_list<M>::value) {
        m.clear();
        if (!v.is_array()) return;
        m.reserve(v.size());
        for (const Json& e : v) m.push_back(M::value_type::from_json(e));
    } else {
        static_assert(sizeof(M) == 0, "no reading of this member type: name one in its field");
    }
}

}  // namespace detail

// The record of `s`: every field of the table, in its order.
template <class S, class... F>
Json write(const S& s, const std::tuple<F...>& fields) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(sizeof...(F));
    // a table's keys are distinct: appended without a lookup
    std::apply([&](const auto&... f) { (members.emplace_back(f.key, detail::value_of(s.*f.member)), ...); }, fields);
    return out;
}

// The struct a record reads as (see above).
template <class S, class... F>
S read(const Json& record, const std::tuple<F...>& fields) {
    S s{};
    if (!record.is_object()) return s;
    const auto one = [&](const auto& f) {
        const Json* v = lenient::find_member(record, f.key);
        if (!v) return;
        if constexpr (std::is_same_v<std::decay_t<decltype(f.read)>, TypeRule>) detail::read_value(*v, s.*f.member);
        else s.*f.member = f.read(*v);
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    return s;
}

}  // namespace sh::record
