/*
 * Forwards the core's configuration reads and writes to the host's store object, one call_host per
 * operation, converting values on the way in and out. The whole-value reads convert everything the
 * host answers, while the two member reads look into the host's dict first and convert only what
 * is needed.
 */
#include "py/config_store_py.h"

#include "py/host_call.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/json_same_py.h"
#include "py/owned_py.h"
#include "py/record_view_py.h"

namespace sh::py {

namespace pb = pybind11;

Json PyConfigStore::section(std::string_view name) {
    return call_host("config_store.section", [&] {
        Json v = from_py(store_.get().attr("section")(py_text(name)));
        // A section that is not an object reads as an empty one, so callers can look up members
        // without checking the type.
        if (!v.is_object()) return Json::object();
        return v;  // moved out, not copied
    });
}

Json PyConfigStore::get() {
    return call_host("config_store.get", [&] { return from_py(store_.get().attr("get")()); });
}

void PyConfigStore::update(const Json& patch) {
    call_host("config_store.update", [&] { store_.get().attr("update")(to_py(patch)); });
}

Json PyConfigStore::feature(std::string_view name, const Json& default_value) {
    return call_host("config_store.feature",
                     [&] { return from_py(store_.get().attr("feature")(py_text(name), to_py(default_value))); });
}

// An empty optional means "same as known"; a missing member, or a section that is no dict, counts
// as null. With the key absent, a known null gives nullopt, while a known 5 or no known value
// gives a null Json.
std::optional<Json> PyConfigStore::member_unless_same(std::string_view name, std::string_view key, const Json* known) {
    return call_host("config_store.section", [&]() -> std::optional<Json> {
        pb::object section = store_.get().attr("section")(py_text(name));
        if (!PyDict_Check(section.ptr())) return known && known->is_null() ? std::nullopt : std::optional<Json>(Json());
        PyObject* member = PyDict_GetItemWithError(section.ptr(), py_text(key).ptr());  // borrowed
        if (!member && PyErr_Occurred()) throw pb::error_already_set();
        if (!member) return known && known->is_null() ? std::nullopt : std::optional<Json>(Json());
        // An own reference keeps the value alive through the comparison and the conversion,
        // whatever happens to the dict.
        const pb::object value = pb::reinterpret_borrow<pb::object>(member);
        if (known && py_same_json(value, *known)) return std::nullopt;
        return from_py(value);
    });
}

Json PyConfigStore::section_members(std::string_view name, std::initializer_list<std::string_view> keys) {
    return call_host("config_store.section", [&] {
        // the names are the code's own: their key objects are made once
        const pb::object section =
            owned(PyObject_CallMethodOneArg(store_.get().ptr(), key_object("section"), key_object(name)));
        Json out = Json::object();
        if (!PyDict_Check(section.ptr())) return out;
        auto& fields = out.get_ref<Json::object_t&>();
        fields.reserve(keys.size());
        for (std::string_view key : keys) {  // distinct: appended in the order asked, without a lookup
            PyObject* member = PyDict_GetItemWithError(section.ptr(), key_object(key));  // borrowed
            if (!member && PyErr_Occurred()) throw pb::error_already_set();
            // Absent keys are left out, not set to null: asking for a, b, c where b is missing
            // gives a, c.
            if (member) fields.emplace_back(std::string(key), from_py(pb::reinterpret_borrow<pb::object>(member)));
        }
        return out;
    });
}

}  // namespace sh::py
