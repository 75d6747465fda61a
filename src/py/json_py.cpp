/*
 * Converts Python values to Json and back, recursing through containers in both directions.
 * from_py tests the Python type case by case, goes one depth deeper per nested value and falls
 * back to the text form when no case fits; to_py switches on the Json type and builds new Python
 * objects. Integers past 64 bits are held as a kind of binary value, so both functions have to
 * agree on that form.
 */
#include "py/json_py.h"

#include "py/host_text_py.h"
#include "py/owned_py.h"
#include "py/record_view_py.h"

namespace sh::py {

Json from_py(pb::handle obj, int depth) {
    // The outermost value has depth 0. A list that contains itself ends here with a ValueError
    // instead of running the stack out.
    if (depth > kMaxJsonDepth) throw pb::value_error("value nested too deeply");
    if (obj.is_none()) return nullptr;
    // bool is a subclass of int, so this test has to come before the integer one, or True would
    // turn into 1.
    if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
    if (PyLong_Check(obj.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        // 2**63 overflows the signed read but fits the unsigned one below; 2**64 fails there too,
        // and its OverflowError is cleared before the digits are taken. A negative overflow goes
        // straight to the digits.
        if (!overflow) return static_cast<std::int64_t>(v);
        if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(obj.ptr());
            if (!PyErr_Occurred()) return static_cast<std::uint64_t>(u);
            PyErr_Clear();
        }
        // beyond 64 bits the digits stand (see base/json.h)
        // an int subclass's own __str__ is not asked
        return big_integer(core_text(owned(PyNumber_ToBase(obj.ptr(), 10))));
    }
    if (PyFloat_Check(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    if (PyUnicode_Check(obj.ptr())) return core_text(obj);
    if (PyDict_Check(obj.ptr())) {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        members.reserve(static_cast<size_t>(PyDict_GET_SIZE(obj.ptr())));
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        bool only_texts = true;
        while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
            // text keys of one dict are distinct: appended without a search while no other
            // key came; another key's text form may repeat one, which then keeps its first
            // place and takes the last value
            only_texts = only_texts && PyUnicode_Check(key);
            // {1: "a", "1": "b"} gives one member, "1": "b". The flag stays off after the first
            // non-str key because a later str key may repeat that key's text.
            if (only_texts) members.emplace_back(core_text(key), from_py(value, depth + 1));
            else out[text(key)] = from_py(value, depth + 1);
        }
        return out;
    }
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(
            static_cast<size_t>(PyList_Check(obj.ptr()) ? PyList_GET_SIZE(obj.ptr()) : PyTuple_GET_SIZE(obj.ptr())));
        for (auto item : obj) items.push_back(from_py(item, depth + 1));
        return out;
    }
    if (PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr())) {
        const std::string b = pb::bytes(pb::reinterpret_borrow<pb::object>(obj));
        return Json::binary(std::vector<std::uint8_t>(b.begin(), b.end()));
    }
    return text(obj);
}

pb::object to_py(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return pb::none();
        case Json::value_t::boolean: return pb::bool_(v.get<bool>());
        case Json::value_t::number_integer: return pb::int_(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return pb::int_(v.get<std::uint64_t>());
        case Json::value_t::number_float: return pb::float_(v.get<double>());
        case Json::value_t::string: return py_text(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            pb::list out(v.size());
            Py_ssize_t i = 0;
            // PyList_SET_ITEM takes over the reference, hence release().
            for (const auto& e : v) PyList_SET_ITEM(out.ptr(), i++, to_py(e).release().ptr());
            return out;
        }
        case Json::value_t::object: {
            pb::dict out;
            for (const auto& [k, e] : v.items())
                if (PyDict_SetItem(out.ptr(), member_key(k).ptr(), to_py(e).ptr()) < 0) throw pb::error_already_set();
            return out;
        }
        case Json::value_t::binary: {
            // A big integer is stored as binary too, so it has to be recognised before the plain
            // bytes case, or Python would get bytes in place of an int.
            if (is_big_integer(v)) {
                return owned(PyLong_FromString(big_integer_text(v).c_str(), nullptr, 10));
            }
            const auto& b = v.get_binary();
            return pb::bytes(reinterpret_cast<const char*>(b.data()), b.size());
        }
        default: return pb::none();
    }
}

}  // namespace sh::py
