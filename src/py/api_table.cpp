#include "py/api_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/pyish.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// Walks s keeping track of brackets and quotes; calls at(i) for each
// character outside quotes at bracket depth 0. at returns false to stop.
template <typename At>
void walk_top_level(std::string_view s, At at) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '(' || c == '{') {
            ++depth;
        } else if (c == ']' || c == ')' || c == '}') {
            --depth;
            if (depth < 0) {
                if (!at(i)) return;
                depth = 0;
            }
        } else if (depth == 0 && !at(i)) {
            return;
        }
    }
}

std::vector<std::string_view> split_top_level(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    walk_top_level(s, [&](std::size_t i) {
        if (s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
        return true;
    });
    parts.push_back(s.substr(start));
    return parts;
}

std::size_t find_top_level(std::string_view s, char c) {
    std::size_t at = std::string_view::npos;
    walk_top_level(s, [&](std::size_t i) {
        if (s[i] != c) return true;
        at = i;
        return false;
    });
    return at;
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \n\t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \n\t") - b + 1);
}

// The PyCFunction behind a callable: a pybind11 function, a method (an
// instancemethod around one) or a staticmethod. Null for anything else.
PyObject* builtin_of(PyObject* obj) {
    if (PyInstanceMethod_Check(obj)) obj = PyInstanceMethod_GET_FUNCTION(obj);
    if (Py_IS_TYPE(obj, &PyStaticMethod_Type)) {
        PyObject* f = PyObject_GetAttrString(obj, "__func__");
        if (!f) {
            PyErr_Clear();
            return nullptr;
        }
        Py_DECREF(f);  // the staticmethod keeps it alive
        obj = f;
    }
    return PyCFunction_Check(obj) ? obj : nullptr;
}

// Replaces a builtin's docstring and returns the first line of the old one
// (pybind11's own signature line). pybind11 allocates its docstring with
// malloc and frees it with free, so the replacement is allocated the same
// way. CPython reads a leading "name(sig)\n--\n\n" as __text_signature__.
std::string replace_builtin_doc(PyObject* fn, const char* doc, const std::string& signature) {
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
    const std::string old = def->ml_doc ? def->ml_doc : "";
    const std::string text = std::string(def->ml_name) + signature + "\n--\n\n" + doc;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // A function of our own static method table keeps its docstring in
    // static storage: nothing to free, and the copy lives as long as it.
    PyObject* self = reinterpret_cast<PyCFunctionObject*>(fn)->m_self;
    if (self && PyCapsule_CheckExact(self)) std::free(const_cast<char*>(def->ml_doc));
    def->ml_doc = copy;
    return old.substr(0, old.find('\n'));
}

// What an entry names; a member is read from its class's own dict, so that a
// staticmethod or property is found as itself. Empty when missing.
pb::object resolve(pb::module_& m, std::string_view name) {
    const auto dot = name.find('.');
    const std::string top(name.substr(0, dot));
    if (!pb::hasattr(m, top.c_str())) return {};
    pb::object owner = m.attr(top.c_str());
    if (dot == std::string_view::npos) return owner;
    if (!PyType_Check(owner.ptr())) return {};
    pb::object members = owner.attr("__dict__");
    const pb::object member = py_text(name.substr(dot + 1));
    if (!members.contains(member)) return {};
    return members[member];
}

// Applies one entry; returns pybind11's own signature line of a callable.
std::string apply_entry(pb::module_& m, const ApiEntry& e) {
    const std::string_view name = e.name;
    if (name.empty()) {
        m.doc() = e.doc;
        return {};
    }
    if (std::string_view(e.typed).starts_with("from ")) return {};  // its own module describes it
    pb::object obj = resolve(m, name);
    if (!obj) return {};
    if (PyObject* fn = builtin_of(obj.ptr())) return replace_builtin_doc(fn, e.doc, text_signature(e.typed));
    // Classes (heap types, ours and the exception classes) and properties
    // keep a writable __doc__; values such as str or dict do not take one.
    if (PyType_Check(obj.ptr()) || PyObject_TypeCheck(obj.ptr(), &PyProperty_Type)) obj.attr("__doc__") = e.doc;
    return {};
}

}  // namespace

std::string repr_text(std::string_view s) { return py_repr_str(s); }

namespace {

// inspect reads a text signature as ASCII: a text default keeps its other
// characters as \u escapes, which the literal reads back unchanged.
std::string ascii_escaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += s[i++];
            continue;
        }
        const int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
        char32_t cp = b & (0x3f >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += extra + 1;
        char buf[12];
        std::snprintf(buf, sizeof buf, cp > 0xffff ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
    }
    return out;
}

}  // namespace

std::string text_signature(const std::string& typed) {
    const std::string_view t = trim(typed);
    if (!t.starts_with('(')) return {};
    const std::size_t close = find_top_level(t.substr(1), ')');
    if (close == std::string_view::npos) return {};
    std::string out = "(";
    bool first = true;
    for (std::string_view param : split_top_level(t.substr(1, close), ',')) {
        param = trim(param);
        if (param.empty()) continue;
        const std::size_t eq = param.starts_with('*') ? std::string_view::npos : find_top_level(param, '=');
        std::string_view head = eq == std::string_view::npos ? param : param.substr(0, eq);
        const std::size_t colon = find_top_level(head, ':');
        if (colon != std::string_view::npos) head = head.substr(0, colon);
        if (!first) out += ", ";
        first = false;
        out += trim(head);
        if (eq != std::string_view::npos) out += "=" + std::string(trim(param.substr(eq + 1)));
    }
    return ascii_escaped(out + ")");
}

void define_status_repr(pb::module_& m, const char* cls_name, std::initializer_list<const char*> keys) {
    pb::object cls = m.attr(cls_name);
    std::vector<std::string> names(keys.begin(), keys.end());
    const std::string name = cls_name;
    pb::setattr(cls, "__repr__",
                pb::cpp_function(
                    [name, names](pb::object self) {
                        pb::object status;
                        try {
                            status = self.attr("status")();
                        } catch (const pb::error_already_set&) {
                            return "<" + name + ">";  // a repr that raises helps nobody
                        }
                        std::string out = "<" + name;
                        for (const std::string& key : names) {
                            if (!pb::isinstance<pb::dict>(status) || !status.contains(key)) continue;
                            out += " " + key + "=" + pb::repr(status[py_text(key)]).cast<std::string>();
                        }
                        return out + ">";
                    },
                    pb::name("__repr__"), pb::is_method(cls)));
}

void apply_api_table(pb::module_& m, std::span<const ApiEntry> table) {
    pb::list api, all;
    for (const ApiEntry& e : table) {
        std::string original;
        try {
            original = apply_entry(m, e);
        } catch (const pb::error_already_set&) {
            PyErr_Clear();  // the table test names the entry
        }
        api.append(pb::make_tuple(e.name, e.typed, e.doc, original));
        const std::string_view name = e.name;
        const bool top_level = !name.empty() && name.find('.') == std::string_view::npos;
        if (top_level && !name.starts_with('_') && pb::hasattr(m, e.name)) all.append(e.name);
    }
    m.attr("__api__") = pb::tuple(api);
    all.attr("sort")();
    m.attr("__all__") = all;
}

}  // namespace sh::py
