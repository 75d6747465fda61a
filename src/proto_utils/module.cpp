// app.proto_utils: signatures, identifiers, cookie parsing and sync-push decoding.
#include <pybind11/pybind11.h>

#include "proto_utils/cookie_string.h"
#include "proto_utils/identifiers.h"
#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/sync_decode.h"
#include "py/api_table.h"
#include "py/args.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/json_py.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::proto::MsgValue;

namespace {

std::string type_name(pb::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// A copy of the bytes of any bytes-like object (bytes, bytearray, memoryview).
std::string bytes_like(pb::handle obj) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw pb::type_error("a bytes-like object is required, not '" + type_name(obj) + "'");
    }
    std::string out(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

pb::object msg_to_py(const MsgValue& v) {
    using K = MsgValue::Kind;
    switch (v.kind) {
        case K::nil: return pb::none();
        case K::boolean: return pb::bool_(v.boolean);
        case K::int64: return pb::int_(v.int64);
        case K::uint64: return pb::int_(v.uint64);
        case K::float64: return pb::float_(v.float64);
        case K::string: return sh::py::py_text(v.text);
        case K::bytes: return pb::bytes(v.text);
        case K::array: {
            pb::list out(v.items.size());
            for (size_t i = 0; i < v.items.size(); ++i) out[i] = msg_to_py(v.items[i]);
            return out;
        }
        case K::map: {
            pb::dict out;
            for (const auto& [key, value] : v.entries) out[msg_to_py(key)] = msg_to_py(value);
            return out;
        }
    }
    return pb::none();
}

// The host-visible decoder: keeps the caller's bytes object as `data` and
// decodes from its own copy of them.
class PyDecoder {
public:
    explicit PyDecoder(pb::object data) : data_(data) {
        buffer_ = bytes_like(data);
        decoder_.emplace(buffer_);
    }

    pb::object data() const { return data_; }
    size_t pos() const { return decoder_->pos(); }
    void set_pos(Py_ssize_t pos) {
        if (pos < 0) throw pb::value_error("pos out of range");
        decoder_->set_pos(static_cast<size_t>(pos));
    }
    size_t length() const { return decoder_->length(); }
    sh::proto::MessagePackDecoder& core() { return *decoder_; }

private:
    pb::object data_;
    std::string buffer_;
    std::optional<sh::proto::MessagePackDecoder> decoder_;
};

std::uint64_t count_arg(Py_ssize_t n) {
    if (n < 0) throw pb::value_error("count must not be negative");
    return static_cast<std::uint64_t>(n);
}

pb::object json_serializer(pb::object obj) {
    if (PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr())) {
        return sh::py::py_text(sh::proto::bytes_as_text(bytes_like(obj)));
    }
    if (pb::hasattr(obj, "__dict__")) return obj.attr("__dict__");
    return sh::py::py_text(sh::py::text(obj));
}

// decrypt(data): `data` a str, given by position or by name.
PyObject* decrypt_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject* data = nullptr;
    if (nargs == 1 && nkw == 0) {
        data = args[0];
    } else if (nargs == 0 && nkw == 1 && PyUnicode_Check(PyTuple_GET_ITEM(kwnames, 0)) &&
               PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "data") == 0) {
        data = args[0];
    } else {
        PyErr_SetString(PyExc_TypeError, "decrypt() takes exactly one argument (data)");
        return nullptr;
    }
    if (!PyUnicode_Check(data)) {
        PyErr_Format(PyExc_TypeError, "decrypt() argument must be str, not %s", Py_TYPE(data)->tp_name);
        return nullptr;
    }
    try {
        // Push bodies are ASCII, whose UTF-8 the str already holds: read it in place.
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(data, &size);
        std::string copy;
        if (!utf8) {
            PyErr_Clear();
            copy = sh::py::core_text(data);
        }
        const std::string out =
            sh::proto::decrypt(utf8 ? std::string_view(utf8, static_cast<size_t>(size)) : std::string_view(copy));
        return sh::py::py_text(out).release().ptr();
    } catch (pb::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        sh::py::set_error(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

}  // namespace

PYBIND11_MODULE(proto_utils, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "Gateway signatures, IM identifiers, cookie parsing and sync-push decoding.";

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<sh::proto::MsgpackValueError>(PyExc_ValueError);
    sh::py::translate_error<sh::proto::MsgpackTypeError>(PyExc_TypeError);

    m.attr("APP_KEY") = sh::proto::app_key();
    m.attr("WS_APP_KEY") = sh::proto::ws_app_key();

    m.def(
        "generate_sign",
        [](pb::object t, pb::object token, pb::object data) {
            return sh::proto::generate_sign(sh::py::text(t), sh::py::text(token), sh::py::text(data));
        },
        "t"_a, "token"_a, "data"_a);
    m.def("generate_mid", &sh::proto::generate_mid);
    m.def("generate_uuid", &sh::proto::generate_uuid);
    m.def(
        "generate_device_id",
        [](pb::object user_id) {
            if (!PyUnicode_Check(user_id.ptr()))
                throw pb::type_error("can only concatenate str (not \"" + type_name(user_id) + "\") to str");
            return sh::py::py_text(sh::proto::generate_device_id(sh::py::core_text(user_id)));
        },
        "user_id"_a);
    m.def(
        "trans_cookies",
        [](pb::object cookies_str) {
            if (!PyUnicode_Check(cookies_str.ptr())) {
                PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'replace'",
                             Py_TYPE(cookies_str.ptr())->tp_name);
                throw pb::error_already_set();
            }
            pb::dict out;
            for (auto& [name, value] : sh::proto::trans_cookies(sh::py::core_text(cookies_str)))
                out[sh::py::to_py(name)] = sh::py::to_py(value);
            return out;
        },
        "cookies_str"_a);

    // decrypt runs once per pushed item: a plain fast-call function, without
    // the general dispatcher's argument conversion.
    static PyMethodDef decrypt_def[] = {
        {"decrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&decrypt_py)),
         METH_FASTCALL | METH_KEYWORDS, "decrypt(data)\n--\n\nAn IM sync push body (base64 of MessagePack) as JSON text."},
        {nullptr, nullptr, 0, nullptr}};
    if (PyModule_AddFunctions(m.ptr(), decrypt_def) != 0) throw pb::error_already_set();
    m.def("_json_serializer", &json_serializer, "obj"_a);

    using sh::proto::MessagePackDecoder;
    pb::class_<PyDecoder>(m, "MessagePackDecoder")
        .def(pb::init<pb::object>(), "data"_a)
        .def_property_readonly("data", &PyDecoder::data)
        .def_property("pos", &PyDecoder::pos, &PyDecoder::set_pos)
        .def_property_readonly("length", &PyDecoder::length)
        .def("decode", [](PyDecoder& d) { return msg_to_py(d.core().decode()); })
        .def("decode_value", [](PyDecoder& d) { return msg_to_py(d.core().decode_value()); })
        .def("decode_array", [](PyDecoder& d, Py_ssize_t size) { return msg_to_py(d.core().decode_array(count_arg(size))); }, "size"_a)
        .def("decode_map", [](PyDecoder& d, Py_ssize_t size) { return msg_to_py(d.core().decode_map(count_arg(size))); }, "size"_a)
        .def("read_byte", [](PyDecoder& d) { return d.core().read_byte(); })
        .def("read_bytes", [](PyDecoder& d, Py_ssize_t count) { return pb::bytes(std::string(d.core().read_bytes(count_arg(count)))); }, "count"_a)
        .def("read_string", [](PyDecoder& d, Py_ssize_t length) { return sh::py::py_text(d.core().read_string(count_arg(length))); }, "length"_a)
        .def("_read_uint", [](PyDecoder& d, int size) { return d.core().read_uint(size); }, "size"_a)
        .def("_read_int", [](PyDecoder& d, int size) { return d.core().read_int(size); }, "size"_a);
}
