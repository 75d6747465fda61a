#include "lister/bind_entry_dict.h"

#include <cmath>
#include <vector>

#include "lister/local_item.h"
#include "py/dict_shape_py.h"
#include "py/owned_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

const std::vector<PyObject*>& fallback_objects() {
    static const auto* const objects = [] {  // kept for the process, GIL held
        auto* out = new std::vector<PyObject*>();
        for (const LocalItemField& f : local_item_fields())
            out->push_back(f.text ? py::key_object(f.fallback) : nullptr);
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

void prepare_entry_dicts() {
    entry_keys();
    fallback_objects();
    entry_template();
    float_object(0.0);
}

}  // namespace sh::lister
