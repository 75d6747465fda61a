// app.proto_utils: signatures, identifiers, cookie parsing and sync-push decoding.
#include <pybind11/pybind11.h>

#include "proto_utils/cookie_string.h"
#include "proto_utils/identifiers.h"
#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/sync_decode.h"
#include "py/args.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/module_docs.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::proto::MsgValue;

namespace {

std::string type_name(pb::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// A copy of the bytes of any bytes-like object (bytes, bytearray, memoryview).
std::string bytes_like(pb::handle obj) {
    // PyBUF_SIMPLE asks for one contiguous block of bytes, so the single copy below is complete.
    // The view stays locked until PyBuffer_Release, which is why the copy comes first.
    Py_buffer view;
    if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_SIMPLE) != 0) {
        // The failed call left its own Python error set; it is cleared so that only the TypeError
        // below is reported.
        PyErr_Clear();
        throw pb::type_error("a bytes-like object is required, not '" + type_name(obj) + "'");
    }
    std::string out(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

// Converts a decoded value to Python objects by recursion. The depth is bounded, because the
// decoder refuses to build values nested deeper than kMaxDepth. Text and bytes share the field
// v.text; only the kind decides whether a str or a bytes object comes out.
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
            // The list is created at its full length and each slot is then filled by index.
            pb::list out(v.items.size());
            for (size_t i = 0; i < v.items.size(); ++i) out[i] = msg_to_py(v.items[i]);
            return out;
        }
        case K::map: {
            pb::dict out;
            // The keys are hashable here: decode_map refuses arrays and maps as keys before an
            // entry is stored.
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
    // The buffer must be filled before the decoder is created over it, since the decoder takes the
    // length and a view at that moment. An object that is not bytes-like ends construction with
    // the TypeError from bytes_like.
    explicit PyDecoder(pb::object data) : data_(data) {
        buffer_ = bytes_like(data);
        decoder_.emplace(buffer_);
    }

    // Returns the same object the caller passed in. For a bytearray changed later, it can differ
    // from what is decoded.
    pb::object data() const { return data_; }
    size_t pos() const { return decoder_->pos(); }
    // Takes a signed number so that a negative one can be refused before the cast to size_t. The
    // upper bound is checked by the decoder, which accepts pos == length as the end of the data.
    void set_pos(Py_ssize_t pos) {
        if (pos < 0) throw pb::value_error("pos out of range");
        decoder_->set_pos(static_cast<size_t>(pos));
    }
    size_t length() const { return decoder_->length(); }
    sh::proto::MessagePackDecoder& core() { return *decoder_; }

private:
    pb::object data_;
    // The decoder reads through a view into this string, so it must stay unchanged while decoder_
    // exists. It is declared before decoder_ and is therefore destroyed after it.
    std::string buffer_;
    // Optional only because the decoder has no default constructor and can be made only once
    // buffer_ is filled. After the constructor it holds a value, so the accessors dereference it
    // without a check.
    std::optional<sh::proto::MessagePackDecoder> decoder_;
};

// Without this check -1 would turn into 18446744073709551615 and be reported as missing data
// instead of a wrong argument.
std::uint64_t count_arg(Py_ssize_t n) {
    if (n < 0) throw pb::value_error("count must not be negative");
    return static_cast<std::uint64_t>(n);
}

// Turns an object into something simpler: bytes and bytearray become text, an object with
// attributes becomes its __dict__, and the rest become their text form. The bytes test comes first
// because an instance of a bytes subclass can have a __dict__ too.
pb::object json_serializer(pb::object obj) {
    if (PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr())) {
        return sh::py::py_text(sh::proto::bytes_as_text(bytes_like(obj)));
    }
    if (pb::hasattr(obj, "__dict__")) return obj.attr("__dict__");
    return sh::py::py_text(sh::py::text(obj));
}

// decrypt(data): `data` a str, given by position or by name.
PyObject* decrypt_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // In this calling convention kwnames holds only the keyword names, or is null without
    // keywords; the values follow the positional ones in args. With no positional argument, the
    // value of data= is therefore args[0] as well. The references are borrowed, so nothing is
    // released here.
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
        // A str with a lone surrogate has no UTF-8 form, so the call fails and sets an error. That
        // error must be cleared, or the function would return a result with an exception pending.
        // The copy is declared outside the block because the view passed to decrypt points into
        // it.
        if (!utf8) {
            PyErr_Clear();
            copy = sh::py::core_text(data);
        }
        const std::string out =
            sh::proto::decrypt(utf8 ? std::string_view(utf8, static_cast<size_t>(size)) : std::string_view(copy));
        // release() gives up the wrapper's reference, so the caller receives the new reference a C
        // function has to return.
        return sh::py::py_text(out).release().ptr();
    } catch (pb::error_already_set& e) {
        // This function is called by Python directly, without pybind11's dispatcher, so a C++
        // exception must not leave it. Each handler sets a Python error and returns null. The
        // general handler comes last because the two types above it derive from std::exception.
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

// Runs once at import: error translation first, then the constants, the functions and the decoder
// class. Each public binding passes its signature and text through docs, the object created first.
PYBIND11_MODULE(proto_utils, m) {
    sh::py::ModuleDocs docs(
        m,
        "The stateless pieces of the marketplace's two protocols: the gateway signature, the IM identifiers, the "
        "cookie-string parser and the decoding of IM sync pushes. No state, no I/O; callable from any thread.");

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    // Both types derive from std::runtime_error, which pybind11 would otherwise turn into
    // RuntimeError. With these translations the decoder's failures reach Python as ValueError and
    // TypeError.
    sh::py::translate_error<sh::proto::MsgpackValueError>(PyExc_ValueError);
    sh::py::translate_error<sh::proto::MsgpackTypeError>(PyExc_TypeError);

    // The key is copied into the module at import, so assigning to APP_KEY in Python does not
    // change what generate_sign uses.
    docs.value(m, "APP_KEY", "str", "The gateway application key, part of every signed request.") =
        sh::proto::app_key();
    docs.value(m, "WS_APP_KEY", "str", "The IM application key, sent with the IM registration and the token request.") =
        sh::proto::ws_app_key();

    m.def(
        "generate_sign",
        [](pb::object t, pb::object token, pb::object data) {
            // Takes any object and converts it with sh::py::text, unlike generate_device_id and
            // trans_cookies, which refuse anything but a str.
            return sh::proto::generate_sign(sh::py::text(t), sh::py::text(token), sh::py::text(data));
        },
        "t"_a, "token"_a, "data"_a,
        docs.fn("(t: str, token: str, data: str) -> str",
                "The gateway signature (32 lowercase hex digits) of a request's timestamp, token and data text."));
    m.def("generate_mid", &sh::proto::generate_mid, docs.fn("() -> str", "A new message mid for an IM frame header."));
    m.def("generate_uuid", &sh::proto::generate_uuid,
          docs.fn("() -> str", "A new message uuid for an IM text or image message."));
    m.def(
        "generate_device_id",
        [](pb::object user_id) {
            if (!PyUnicode_Check(user_id.ptr()))
                throw pb::type_error("can only concatenate str (not \"" + type_name(user_id) + "\") to str");
            return sh::py::py_text(sh::proto::generate_device_id(sh::py::core_text(user_id)));
        },
        "user_id"_a,
        docs.fn("(user_id: str) -> str",
                "A new device id (a random upper-case UUID, \"-\", the user id). Raises TypeError for a user_id not "
                "str."));
    m.def(
        "trans_cookies",
        [](pb::object cookies_str) {
            if (!PyUnicode_Check(cookies_str.ptr())) {
                // Sets the Python error first; error_already_set then picks it up and carries it
                // out through pybind11.
                PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute 'replace'",
                             Py_TYPE(cookies_str.ptr())->tp_name);
                throw pb::error_already_set();
            }
            // A dict keeps insertion order, so the order of the CookieMap survives. Its names are
            // already unique, and no assignment here replaces another.
            pb::dict out;
            for (auto& [name, value] : sh::proto::trans_cookies(sh::py::core_text(cookies_str)))
                out[sh::py::to_py(name)] = sh::py::to_py(value);
            return out;
        },
        "cookies_str"_a,
        docs.fn("(cookies_str: str) -> dict[str, str]",
                "The cookie string parsed into name -> value, in first-occurrence order. Raises AttributeError for a "
                "non-str."));

    // decrypt runs once per pushed item: a plain fast-call function, without
    // the general dispatcher's argument conversion.
    static PyMethodDef decrypt_def[] = {
        {"decrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&decrypt_py)),
         METH_FASTCALL | METH_KEYWORDS, nullptr},
        {nullptr, nullptr, 0, nullptr}};
    docs.fast_function(decrypt_def[0], "(data: str) -> str",
                       "An IM sync push body (base64 of MessagePack) as JSON text; on failure a JSON object with "
                       "\"error\", \"text\" or \"hex\" instead. Never raises for a str.");
    // The function objects keep pointers into decrypt_def, which is why the table is static: a
    // local one would dangle after import.
    if (PyModule_AddFunctions(m.ptr(), decrypt_def) != 0) throw pb::error_already_set();
    m.def("_json_serializer", &json_serializer, "obj"_a);

    using sh::proto::MessagePackDecoder;
    // All methods share one cursor and go on from where the last call stopped. For the bytes 93 01
    // 02 03, decode() gives [1, 2, 3] and leaves pos at 4; read_byte() followed by decode_array(3)
    // gives the same list. Bytes left over after a value raise nothing, so a caller who cares
    // compares pos with length.
    pb::class_<PyDecoder>(
        m, "MessagePackDecoder",
        docs.cls("A MessagePack reader over one payload; the first failure (ValueError, TypeError) ends its use."))
        .def(pb::init<pb::object>(), "data"_a,
             docs.fn("(self, data: bytes) -> None", "A decoder at the start of data."))
        .def_property_readonly("data", &PyDecoder::data, docs.prop("bytes", "The payload, unchanged."))
        .def_property("pos", &PyDecoder::pos, &PyDecoder::set_pos,
                      docs.prop("int", "The index of the next unread byte (0 <= pos <= length)."))
        .def_property_readonly("length", &PyDecoder::length, docs.prop("int", "The payload's length in bytes."))
        .def(
            "decode", [](PyDecoder& d) { return msg_to_py(d.core().decode()); },
            docs.fn("(self) -> Any",
                    "The one value at pos as Python objects (dict, list, str, bytes, int, float, bool, None)."))
        .def(
            "decode_value", [](PyDecoder& d) { return msg_to_py(d.core().decode_value()); },
            docs.fn("(self) -> Any", "The next value, whatever its kind."))
        .def(
            "decode_array",
            [](PyDecoder& d, Py_ssize_t size) { return msg_to_py(d.core().decode_array(count_arg(size))); }, "size"_a,
            docs.fn("(self, size: int) -> list[Any]", "The next size values as a list."))
        .def(
            "decode_map", [](PyDecoder& d, Py_ssize_t size) { return msg_to_py(d.core().decode_map(count_arg(size))); },
            "size"_a,
            docs.fn("(self, size: int) -> dict[Any, Any]",
                    "The next size key/value pairs as a dict (a later equal key replaces the value)."))
        .def(
            "read_byte", [](PyDecoder& d) { return d.core().read_byte(); }, docs.fn("(self) -> int", "The next byte."))
        .def(
            "read_bytes",
            [](PyDecoder& d, Py_ssize_t count) {
                // read_bytes returns a view into the decoder's buffer; the bytes object gets its
                // own copy and may outlive the decoder.
                return pb::bytes(std::string(d.core().read_bytes(count_arg(count))));
            },
            "count"_a, docs.fn("(self, count: int) -> bytes", "The next count bytes."))
        .def(
            "read_string",
            [](PyDecoder& d, Py_ssize_t length) { return sh::py::py_text(d.core().read_string(count_arg(length))); },
            "length"_a,
            docs.fn("(self, length: int) -> str",
                    "The next length bytes as UTF-8 text (ill-formed sequences become U+FFFD)."))
        .def(
            "_read_uint", [](PyDecoder& d, int size) { return d.core().read_uint(size); }, "size"_a)
        .def(
            "_read_int", [](PyDecoder& d, int size) { return d.core().read_int(size); }, "size"_a);
}
