// The least a native answer can cost: fresh copies of finished answers,
// made with the C API alone (no reading of inputs, no logic). A benchmark
// times a loop of these beside its own loops, to show the part of a ratio
// that making new host objects (allocating, filling in, collecting and
// freeing them) takes on any implementation.
//
// fresh(obj): a new copy of obj in which every dict and list, at any depth,
// is new (an exact dict by PyDict_Copy, the cheapest new dict the API
// makes); every other value is shared. check(obj): None, a call that does
// nothing.
//
// Thread rule: GIL held (a plain CPython extension).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

bool is_container(PyObject* o) { return PyDict_CheckExact(o) || PyList_CheckExact(o); }

PyObject* fresh_of(PyObject* o) {
    if (PyDict_CheckExact(o)) {
        PyObject* d = PyDict_Copy(o);
        if (!d) return nullptr;
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(o, &pos, &key, &value)) {
            if (!is_container(value)) continue;
            PyObject* copy = fresh_of(value);
            const int rc = copy ? PyDict_SetItem(d, key, copy) : -1;
            Py_XDECREF(copy);
            if (rc < 0) {
                Py_DECREF(d);
                return nullptr;
            }
        }
        return d;
    }
    if (PyList_CheckExact(o)) {
        const Py_ssize_t n = PyList_GET_SIZE(o);
        PyObject* list = PyList_New(n);
        if (!list) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* value = PyList_GET_ITEM(o, i);
            PyObject* copy = is_container(value) ? fresh_of(value) : Py_NewRef(value);
            if (!copy) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, i, copy);
        }
        return list;
    }
    return Py_NewRef(o);
}

PyObject* fresh(PyObject*, PyObject* o) { return fresh_of(o); }
PyObject* check(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef methods[] = {
    {"fresh", fresh, METH_O, "A copy of obj with every dict and list in it new."},
    {"check", check, METH_O, "None."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "bench_floor",
                      "The least a native answer can cost.",
                      -1,
                      methods,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_bench_floor() { return PyModule_Create(&module); }
