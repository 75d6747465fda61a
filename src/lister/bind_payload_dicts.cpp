#include "lister/bind_payload_dicts.h"

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "lister/payload.h"
#include "py/dict_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/owned_py.h"
#include "py/record_view_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

// The objects of the payload's words and of the template's keys, made at
// module load and kept for the process.
std::array<PyObject*, kPayloadWords.size()> g_words{};
std::vector<PyObject*> g_template_keys, g_location_keys;
// The template's and its location's dicts with every key in order, copied for each.
PyObject* g_template_shape = nullptr;
PyObject* g_location_shape = nullptr;
size_t g_location_field = 0, g_images_field = 0;

PyObject* word_object(PayloadWord w) { return g_words[static_cast<size_t>(w)]; }

PyObject* new_text(std::string_view s) { return py::py_text(s).release().ptr(); }

// A new record. Not presized: a presized dict's table takes keys of any type,
// which is larger, slower to look up and walked key by key by the collector;
// an empty one takes the compact form for text keys (as a dict display makes).
PyObject* new_record() { return py::checked(PyDict_New()); }

// Stores a new reference under `key` (or appends it), giving it up either way.
void store(PyObject* container, PyObject* key, PyObject* value) {
    const int rc = PyList_Check(container) ? PyList_Append(container, value) : PyDict_SetItem(container, key, value);
    Py_DECREF(value);
    if (rc < 0) throw pb::error_already_set();
}

// A record of each shape the payload opens, copied for every record of it:
// the copy shares the key table, and only what is written moves.
std::vector<std::pair<const ShapeMember*, PyObject*>> g_shapes;

PyObject* make_shape(RecordShape shape) {
    std::vector<PyObject*> keys, values;
    std::vector<pb::object> made;  // the new integers, held until the shape holds them
    for (const ShapeMember& m : shape) {
        PyObject* v = nullptr;
        switch (m.kind) {
            case ShapeMember::Kind::null: v = Py_None; break;
            case ShapeMember::Kind::word: v = word_object(m.word); break;
            case ShapeMember::Kind::flag: v = m.flag ? Py_True : Py_False; break;
            case ShapeMember::Kind::integer:
                made.push_back(py::owned(PyLong_FromLongLong(m.integer)));
                v = made.back().ptr();
                break;
        }
        keys.push_back(word_object(m.key));
        values.push_back(v);
    }
    return py::shared_key_dict(keys, values);
}

PyObject* shape_object(RecordShape shape) {
    for (const auto& [at, made] : g_shapes)
        if (at == shape.data()) return made;
    PyObject* made = make_shape(shape);
    g_shapes.emplace_back(shape.data(), made);
    return made;
}

// The host object a member was read from (borrowed), null for none.
PyObject* origin_object(const MemberRead& m) { return static_cast<PyObject*>(const_cast<void*>(m.origin())); }

// A value the host handed over, passed on: its own object where nothing can
// change it, else converted as the Json road does.
PyObject* passed_on(const MemberRead& m) {
    PyObject* own = origin_object(m);
    if (own && (PyUnicode_CheckExact(own) || PyLong_CheckExact(own) || PyFloat_CheckExact(own) || PyBool_Check(own) ||
                own == Py_None)) {
        Py_INCREF(own);
        return own;
    }
    if (m.is_text()) return new_text(m.text());
    return py::to_py(m.value()).release().ptr();
}

class DictPayloadWriter final : public PayloadWriter {
    static pb::object error_dict(std::string_view text) {
        pb::object d = pb::reinterpret_steal<pb::object>(py::checked(PyDict_New()));
        store(d.ptr(), word_object(PayloadWord::error), new_text(text));
        return d;
    }

public:
    void open_record(Word key, size_t) override {
        PyObject* d = new_record();
        attach(key, d);
        open_.push_back(d);
    }
    void open_shaped(Word key, RecordShape shape) override {
        PyObject* d = py::checked(PyDict_Copy(shape_object(shape)));
        attach(key, d);
        open_.push_back(d);
    }
    void open_list(Word key, size_t) override {
        PyObject* l = py::checked(PyList_New(0));
        attach(key, l);
        open_.push_back(l);
    }
    void close() override { open_.pop_back(); }
    void flag(Word key, bool value) override { attach(key, Py_NewRef(value ? Py_True : Py_False)); }
    void integer(Word key, std::int64_t value) override { attach(key, py::checked(PyLong_FromLongLong(value))); }
    void word(Word key, Word value) override { attach(key, Py_NewRef(word_object(value))); }
    void text(Word key, std::string_view value) override { attach(key, new_text(value)); }
    void member(Word key, const MemberRead& value) override { attach(key, passed_on(value)); }
    void text_of(Word key, const MemberRead& value) override {
        PyObject* own = origin_object(value);
        if (own && PyUnicode_CheckExact(own)) attach(key, Py_NewRef(own));  // str() of a str is itself
        else attach(key, new_text(sh::text_or_empty(value)));
    }
    void refusal(std::string_view text) override { root_ = error_dict(text); }
    pb::object take() { return std::move(root_); }

private:
    void attach(Word key, PyObject* value) {
        if (open_.empty()) {
            root_ = pb::reinterpret_steal<pb::object>(value);
            return;
        }
        store(open_.back(), word_object(key), value);
    }

    pb::object root_;
    std::vector<PyObject*> open_;  // borrowed: each is held by its parent, the first by root_
};

struct NoElements final : ListView {
    size_t size() const override { return 0; }
    MemberRead element(size_t) const override { return {}; }
    void element_record(size_t, MemberNames, RecordFn fn) const override { fn(EmptyRecordView()); }
};

}  // namespace

void prepare_payload_dicts() {
    for (size_t i = 0; i < kPayloadWords.size(); ++i) g_words[i] = py::key_object(kPayloadWords[i]);
    for (std::string_view key : template_names()) g_template_keys.push_back(py::key_object(key));
    for (std::string_view key : template_location_names()) g_location_keys.push_back(py::key_object(key));
    const auto keyed = [](const std::vector<PyObject*>& keys) {
        return py::shared_key_dict(keys, std::vector<PyObject*>(keys.size(), Py_None));
    };
    g_template_shape = keyed(g_template_keys);
    g_location_shape = keyed(g_location_keys);
    const auto fields = template_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].kind == TemplateField::Kind::location) g_location_field = i;
        if (fields[i].kind == TemplateField::Kind::images) g_images_field = i;
    }
    for (MemberNames names : {template_names(), template_location_names(), payload_template_names(),
                              payload_category_names(), payload_location_names(), payload_picture_names()})
        py::keys_for(names);
    for (RecordShape shape : payload_shapes()) shape_object(shape);
}

namespace {

// A text as the host gets it: the member's own str where it is that
// member's text unchanged (as str() and strip() hand back), else a new one.
PyObject* text_value(std::string_view value, const MemberRead& from, bool unchanged) {
    PyObject* own = origin_object(from);
    if (unchanged && own && PyUnicode_CheckExact(own)) return Py_NewRef(own);
    return new_text(value);
}

// The host's dict of a normalised template, filled in as it is read.
class TemplateDictSink final : public TemplateSink {
public:
    TemplateDictSink()
        : dict_(pb::reinterpret_steal<pb::object>(py::checked(PyDict_Copy(g_template_shape)))),
          location_(pb::reinterpret_steal<pb::object>(py::checked(PyDict_Copy(g_location_shape)))),
          images_(pb::reinterpret_steal<pb::object>(py::checked(PyList_New(0)))) {}

    void text(size_t field, std::string_view value, const MemberRead& from, bool unchanged) override {
        store(dict_.ptr(), g_template_keys[field], text_value(value, from, unchanged));
    }
    void number(size_t field, double value) override {
        store(dict_.ptr(), g_template_keys[field], py::checked(PyFloat_FromDouble(value)));
    }
    void integer(size_t field, const Json& value) override {
        store(dict_.ptr(), g_template_keys[field], py::to_py(value).release().ptr());
    }
    void flag(size_t field, bool value) override {
        store(dict_.ptr(), g_template_keys[field], Py_NewRef(value ? Py_True : Py_False));
    }
    void location(size_t key, std::string_view value, const MemberRead& from, bool unchanged) override {
        store(location_.ptr(), g_location_keys[key], text_value(value, from, unchanged));
    }
    void image(std::string_view ref, const MemberRead& from, bool unchanged) override {
        store(images_.ptr(), nullptr, text_value(ref, from, unchanged));
    }

    pb::object finish() && {
        store(dict_.ptr(), g_template_keys[g_location_field], location_.release().ptr());
        store(dict_.ptr(), g_template_keys[g_images_field], images_.release().ptr());
        return std::move(dict_);
    }

private:
    pb::object dict_, location_, images_;
};

}  // namespace

pb::object template_dict(pb::handle raw) {
    TemplateDictSink sink;
    py::view_record(raw.ptr(), template_names(), [&](const RecordView& t) { read_template(t, sink); });
    return std::move(sink).finish();
}

namespace {

// The sources of a build made in place: they fetch nothing (every fetch
// leaves the GIL), so the road stops and the caller builds on the core's.
struct NoFetching final : PayloadSources {
    bool can_fetch() const override { return false; }
    Json pictures() override { return {}; }
    Json category() override { return {}; }
    Json location() override { return {}; }
};

}  // namespace

std::optional<pb::object> payload_in_place(const Json& settings, pb::handle tpl, pb::handle image_infos,
                                           pb::handle cat_info, pb::handle location) {
    const bool listed = PyList_Check(image_infos.ptr()) || PyTuple_Check(image_infos.ptr());
    const py::PyListView given_infos(image_infos.ptr());
    const NoElements no_infos;
    const ListView* infos = image_infos.is_none() ? nullptr
                            : listed              ? static_cast<const ListView*>(&given_infos)
                                                  : &no_infos;
    DictPayloadWriter w;
    NoFetching sources;
    bool built = false;
    py::view_record(tpl.ptr(), payload_template_names(), [&](const RecordView& t) {
        py::view_record(cat_info.ptr(), payload_category_names(), [&](const RecordView& cat) {
            py::view_record(location.ptr(), payload_location_names(), [&](const RecordView& loc) {
                built = build_payload_with(w, settings, t, infos, cat, loc, sources);
            });
        });
    });
    if (!built) return std::nullopt;
    return w.take();
}

}  // namespace sh::lister
