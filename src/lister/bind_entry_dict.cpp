#include "lister/bind_entry_dict.h"

#include <array>
#include <cmath>
#include <vector>

#include "base/pycoerce.h"
#include "lister/local_item.h"
#include "py/dict_shape_py.h"
#include "py/owned_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

constexpr size_t kFieldCount = 14;

const std::vector<PyObject*>& fallback_objects() {
    static const auto* const objects = [] {  // kept for the process, GIL held
        auto* out = new std::vector<PyObject*>();
        for (const LocalItemField& f : local_item_fields()) out->push_back(f.text ? py::key_object(f.fallback) : nullptr);
        return out;
    }();
    return *objects;
}

// The value each field most often holds: its fallback text, a zero, false.
const std::vector<PyObject*>& usual_objects() {
    static const auto* const objects = [] {  // kept for the process, GIL held
        auto* out = new std::vector<PyObject*>();
        const auto fields = local_item_fields();
        for (size_t i = 0; i < fields.size(); ++i)
            out->push_back(fields[i].text     ? fallback_objects()[i]
                           : fields[i].number ? float_object(0.0).ptr()  // the kept zero
                                              : Py_False);
        return out;
    }();
    return *objects;
}

PyObject* entry_template() {
    static PyObject* const tmpl = [] {  // kept for the process, GIL held
        std::vector<PyObject*> keys;
        for (size_t i = 0; i < entry_keys().size(); ++i) keys.push_back(entry_keys()[i]);
        return py::shared_key_dict(keys, usual_objects());
    }();
    return tmpl;
}

// A member's own objects, found in one walk of the entry; false when the
// entry has a key the walk cannot place without host code (a key that is
// not an exact str).
bool gather(PyObject* entry, std::array<PyObject*, kFieldCount>& found) {
    const py::PyKeys& keys = entry_keys();
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(entry, &pos, &key, &value)) {
        size_t field = py::PyKeys::npos;
        for (size_t i = 0; i < kFieldCount; ++i)
            if (keys[i] == key) {
                field = i;
                break;
            }
        if (field == py::PyKeys::npos) {
            if (!PyUnicode_CheckExact(key)) return false;
            field = keys.field_of(key);
        }
        if (field != py::PyKeys::npos) found[field] = value;
    }
    return true;
}

// str(v).strip() of an exact str, or null for nothing left: v itself when
// nothing is stripped, else the stretch of its characters.
PyObject* stripped(PyObject* v) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(v);
    const int kind = PyUnicode_KIND(v);
    const void* data = PyUnicode_DATA(v);
    Py_ssize_t start = 0, end = n;
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
    if (start == end) return nullptr;
    if (start == 0 && end == n) return Py_NewRef(v);
    return PyUnicode_Substring(v, start, end);
}

bool is_int(PyObject* v) { return PyLong_CheckExact(v); }

// An exact int that a 64-bit whole number holds; false for others.
bool small_int(PyObject* v, long long& out) {
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (out == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return overflow == 0;
}

enum class Quick { taken, declined };

// The text field: str(v or fallback).strip() or fallback.
Quick text_field(PyObject* v, PyObject* fallback, PyObject*& out) {
    if (!v || v == Py_None || v == Py_False) {
        out = Py_NewRef(fallback);
    } else if (PyUnicode_CheckExact(v)) {
        out = stripped(v);
        if (!out) out = PyErr_Occurred() ? nullptr : Py_NewRef(fallback);
        if (!out) throw pb::error_already_set();
    } else if (v == Py_True) {
        out = py::owned(PyObject_Str(v)).release().ptr();
    } else if (is_int(v)) {
        long long x = 0;
        if (!small_int(v, x)) return Quick::declined;
        out = x == 0 ? Py_NewRef(fallback) : py::owned(PyObject_Str(v)).release().ptr();
    } else {
        return Quick::declined;
    }
    return Quick::taken;
}

// The number field: float(v) when finite, else the default.
Quick number_field(PyObject* v, double dflt, PyObject*& out) {
    if (!v || v == Py_None) {
        out = float_object(dflt).release().ptr();
    } else if (PyFloat_CheckExact(v)) {
        out = std::isfinite(PyFloat_AS_DOUBLE(v)) ? Py_NewRef(v) : float_object(dflt).release().ptr();
    } else if (is_int(v)) {
        long long x = 0;
        if (!small_int(v, x)) return Quick::declined;
        out = float_object(static_cast<double>(x)).release().ptr();
    } else if (PyUnicode_CheckExact(v) && PyUnicode_IS_ASCII(v)) {
        const auto text = std::string_view(static_cast<const char*>(PyUnicode_DATA(v)),
                                           static_cast<size_t>(PyUnicode_GET_LENGTH(v)));
        const auto x = py_float_from_text(text);
        out = float_object(x && std::isfinite(*x) ? *x : dflt).release().ptr();
    } else {
        return Quick::declined;
    }
    return Quick::taken;
}

// The flag field: bool(v).
Quick flag_field(PyObject* v, PyObject*& out) {
    bool truth = false;
    if (!v || v == Py_None) truth = false;
    else if (PyBool_Check(v)) truth = v == Py_True;
    else if (PyUnicode_CheckExact(v)) truth = PyUnicode_GET_LENGTH(v) != 0;
    else if (is_int(v)) truth = PyObject_IsTrue(v) == 1;  // an int's truth runs no host code
    else if (PyFloat_CheckExact(v)) truth = PyFloat_AS_DOUBLE(v) != 0.0;
    else return Quick::declined;
    out = Py_NewRef(truth ? Py_True : Py_False);
    return Quick::taken;
}

// The new references of a dict's values until they are handed to it.
struct Values {
    std::array<PyObject*, kFieldCount> objects{};
    ~Values() {
        for (PyObject* o : objects) Py_XDECREF(o);
    }
};

}  // namespace

const py::PyKeys& entry_keys() {
    static const py::PyKeys* const keys = new py::PyKeys(local_item_names());  // GIL held; kept for the process
    return *keys;
}

pb::object new_entry_dict() { return py::owned(PyDict_Copy(entry_template())); }

void put_field(PyObject* dict, size_t field, PyObject* value) {
    if (value == usual_objects()[field]) return;
    if (PyDict_SetItem(dict, entry_keys()[field], value) < 0) throw pb::error_already_set();
}

PyObject* fallback_object(size_t field) { return fallback_objects()[field]; }

pb::object float_object(double value) {
    static PyObject* const zero = PyFloat_FromDouble(0.0);  // kept for the process, GIL held
    if (value == 0.0 && !std::signbit(value) && zero) return pb::reinterpret_borrow<pb::object>(zero);
    return py::owned(PyFloat_FromDouble(value));
}

pb::object quick_entry_dict(PyObject* entry, double now) {
    if (local_item_fields().size() != kFieldCount) return {};
    std::array<PyObject*, kFieldCount> found{};
    if (!gather(entry, found)) return {};
    Values values;
    static const auto fields = local_item_fields();  // a constant table
    const std::vector<PyObject*>& fallbacks = fallback_objects();
    for (size_t i = 0; i < kFieldCount; ++i) {
        const LocalItemField& f = fields[i];
        const Quick q = f.text     ? text_field(found[i], fallbacks[i], values.objects[i])
                        : f.number ? number_field(found[i], f.defaults_to_now ? now : 0.0, values.objects[i])
                                   : flag_field(found[i], values.objects[i]);
        if (q == Quick::declined) return {};
    }
    pb::object d = new_entry_dict();
    for (size_t i = 0; i < kFieldCount; ++i) put_field(d.ptr(), i, values.objects[i]);
    return d;
}

void prepare_entry_dicts() {
    entry_keys();
    fallback_objects();
    entry_template();
    float_object(0.0);
}

}  // namespace sh::lister
