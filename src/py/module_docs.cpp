/*
 * Collects the description of what a module binds and publishes it as __api__ and __all__. The
 * binding code creates a ModuleDocs first; its methods and the record_ hooks append entries while
 * functions, properties and classes are bound, and the destructor runs install. Names and
 * signatures that are not known during binding are filled in at that point by looking into the
 * finished module. Small text helpers turn a typed signature into the plain form that Python's
 * inspect reads.
 */
#include "py/module_docs.h"

#include <cstdio>
#include <cstring>
#include <forward_list>
#include <string_view>
#include <utility>

#include "base/background.h"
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
            // Skips the escaped character, so that an escaped quote does not end the string.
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
            // A closing bracket without an opening one is reported to at. text_signature relies on
            // this: it cuts off the leading "(" and then looks for the ")" that has lost its
            // partner.
            if (depth < 0) {
                if (!at(i)) return;
                depth = 0;
            }
        } else if (depth == 0 && !at(i)) {
            return;
        }
    }
}

// Returns at least one part, and an empty text gives one empty part. Splitting a={'x': [1, 2]}, b
// at commas gives two parts, as the inner comma is at depth 2.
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

// The name a definition in scope (the module or a class) is known by in
// __api__: "name" or "Class.name".
std::string qualified(pb::handle scope, const char* name) {
    if (!scope || !PyType_Check(scope.ptr())) return name;
    return scope.attr("__name__").cast<std::string>() + "." + name;
}

// The pybind11 function record behind a callable (a function, a method, a
// static method), or null for anything else.
const pb::detail::function_record* record_of(pb::handle obj) {
    PyObject* fn = obj.ptr();
    if (!fn) return nullptr;
    if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
    // Python's class dict holds a static method in a wrapper, so the function inside is examined
    // instead.
    if (Py_IS_TYPE(fn, &PyStaticMethod_Type)) {
        pb::object inner = pb::reinterpret_borrow<pb::object>(fn).attr("__func__");
        return record_of(inner);  // the staticmethod keeps it alive
    }
    if (!PyCFunction_Check(fn)) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(fn);
    if (!self || !PyCapsule_CheckExact(self)) return nullptr;
    const auto capsule = pb::reinterpret_borrow<pb::capsule>(self);
    // Functions of other extensions may carry a capsule as well. Without this check its pointer
    // would be read as the wrong type.
    if (!pb::detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<pb::detail::function_record>();
}

// Docstrings of static method tables, kept as long as the tables (the process).
std::forward_list<std::string>& fast_function_docs() {
    // A forward_list does not move its strings when more are added, so the ml_doc pointers into
    // them stay valid. The list is allocated and not freed, which keeps them valid during
    // interpreter shutdown too.
    static auto* docs = new std::forward_list<std::string>;
    return *docs;
}

}  // namespace

// Resolves "name" or "Class.name" and returns an empty object when there is no such member, which
// record_of in turn answers with null.
pb::object described_object(pb::handle m, const std::string& name) {
    const auto dot = name.find('.');
    const std::string top = name.substr(0, dot);
    if (!pb::hasattr(m, top.c_str())) return {};
    pb::object owner = m.attr(top.c_str());
    if (dot == std::string::npos) return owner;
    if (!PyType_Check(owner.ptr())) return {};
    // Reading the class's own __dict__ leaves out inherited members and gives the stored object
    // itself, such as a static method still in its wrapper.
    pb::object members = owner.attr("__dict__");
    const pb::object member = py_text(name.substr(dot + 1));
    if (!members.contains(member)) return {};
    return members[member];
}

// Drops annotations and the return type but keeps defaults: "(a: int = 1, *, b) -> str" becomes
// "(a=1, *, b)". Text that does not start with a bracket, or lacks the closing one, gives an empty
// string.
std::string text_signature(const std::string& typed) {
    const std::string_view t = trim(typed);
    if (!t.starts_with('(')) return {};
    // The position counts from after the "(", so it is also the length of the parameter list taken
    // below.
    const std::size_t close = find_top_level(t.substr(1), ')');
    if (close == std::string_view::npos) return {};
    std::string out = "(";
    bool first = true;
    for (std::string_view param : split_top_level(t.substr(1, close), ',')) {
        param = trim(param);
        if (param.empty()) continue;
        // The default is split off first, so that a colon inside it, as in a lambda, is not taken
        // for the start of an annotation.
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

// Has to be created before the bindings it describes, because switching off pybind11's own
// signature lines affects functions bound afterwards. The entry with the empty name stands for the
// module itself.
ModuleDocs::ModuleDocs(pb::module_& m, const char* doc) : module_(m.ptr()), exceptions_(std::uncaught_exceptions()) {
    options_.disable_function_signatures();
    m.doc() = doc;
    add(Kind::plain, "", "", doc);
}

ModuleDocs::~ModuleDocs() {
    // More exceptions in flight than at construction means that binding failed and the stack is
    // unwinding. The module is then incomplete, and install is skipped.
    if (std::uncaught_exceptions() > exceptions_) return;
    // A description is never worth a failed import; test_module_api reports
    // what went wrong.
    if (!bg::run_quietly([&] { install(); })) PyErr_Clear();
}

void ModuleDocs::add(Kind kind, std::string name, std::string typed, std::string doc, std::string original) {
    entries_.push_back({kind, std::move(name), std::move(typed), std::move(doc), std::move(original)});
}

// Records the entry but sets nothing: the caller assigns the value through the returned accessor.
pb::detail::str_attr_accessor ModuleDocs::value(pb::handle owner, const char* name, std::string typed,
                                                std::string text) {
    add(Kind::plain, qualified(owner, name), std::move(typed), std::move(text));
    return owner.attr(name);
}

void ModuleDocs::reexport(const pb::module_& from, const char* name) {
    pb::setattr(module_, name, from.attr(name));
    add(Kind::plain, name, "from " + from.attr("__name__").cast<std::string>(), "");
}

void ModuleDocs::imported_module(const char* name, const pb::module_& mod, const char* text) {
    pb::setattr(module_, name, mod);
    add(Kind::plain, name, "module " + mod.attr("__name__").cast<std::string>(), text);
}

void ModuleDocs::describe_class(pb::handle cls, const char* text) {
    cls.attr("__doc__") = text;
    add(Kind::plain, cls.attr("__name__").cast<std::string>(), "", text);
}

void ModuleDocs::add_class(const char* name, pb::handle cls) {
    pb::setattr(module_, name, cls);
    const pb::object doc = cls.attr("__doc__");
    add(Kind::plain, name, "", doc.is_none() ? "" : doc.cast<std::string>());
}

// For functions bound through a plain PyMethodDef, which have no pybind11 record. The name, the
// plain signature and a "--" line at the head of the docstring are what CPython splits off as
// __text_signature__.
void ModuleDocs::fast_function(PyMethodDef& def, const char* typed, const char* text) {
    const std::string signature = std::string(def.ml_name) + text_signature(typed);
    std::string& doc = fast_function_docs().emplace_front(signature + "\n--\n\n" + text);
    def.ml_doc = doc.c_str();
    // The binding's own signature line is the text signature: there is no other.
    add(Kind::plain, def.ml_name, typed, text, signature);
}

void ModuleDocs::record_callable(pb::detail::function_record* r, const CallableDoc& d) {
    d.docstring = std::string(r->name) + text_signature(d.typed) + "\n--\n\n" + d.text;
    // pybind11 gets a bare pointer, so the text is stored in d; a local string would be gone on
    // return.
    r->doc = d.docstring.data();
    add(Kind::callable, qualified(r->scope, r->name), d.typed, d.text);
}

void ModuleDocs::record_property(pb::detail::function_record* r, const PropertyDoc& d) {
    r->doc = const_cast<char*>(d.text);
    // pybind11 applies the same description to the getter and the setter. Both get the text, but
    // the property is entered once.
    if (d.recorded) return;
    d.recorded = true;
    // Named when the module is complete; a property not found there keeps
    // this name, which test_module_api reports as one the module lacks.
    add(Kind::property, qualified(r->scope, "?"), d.typed, d.text);
    entries_.back().scope = r->scope.ptr();
    entries_.back().record = r;
}

void ModuleDocs::record_class(pb::detail::type_record* r, const ClassDoc& d) {
    r->doc = d.text;
    add(Kind::plain, qualified(r->scope, r->name), "", d.text);
}

// pybind11 gives a property's getter no name: the property is the member of
// its class whose getter (or setter) is the one described.
void ModuleDocs::name_property(Entry& e) const {
    const auto scope = pb::reinterpret_borrow<pb::object>(e.scope);
    // Constructing a pb::dict from the class's read-only proxy makes a copy, so the loop walks a
    // real dict.
    const pb::dict members = scope.attr("__dict__");
    for (const auto& [key, member] : members) {
        // The check accepts subclasses of property as well, which covers the type pybind11 uses
        // for static properties.
        if (!PyObject_TypeCheck(member.ptr(), &PyProperty_Type)) continue;
        if (record_of(member.attr("fget")) != e.record && record_of(member.attr("fset")) != e.record) continue;
        e.name = qualified(scope, key.cast<std::string>().c_str());
        return;
    }
}

void ModuleDocs::install() {
    auto m = pb::reinterpret_borrow<pb::module_>(module_);
    pb::list api, all;
    for (Entry& e : entries_) {
        if (e.kind == Kind::property) name_property(e);
        if (e.kind == Kind::callable) {
            // pybind11 completes the signature after record_callable has run, so it is fetched
            // here from the finished function.
            if (const auto* rec = record_of(described_object(m, e.name)))
                e.original = std::string(rec->name) + rec->signature;
        }
        api.append(pb::make_tuple(e.name, e.typed, e.doc, e.original));
        const bool top_level = !e.name.empty() && e.name.find('.') == std::string::npos;
        // __api__ lists all entries, while __all__ takes those that are neither class members nor
        // underscore names and that the module really has.
        if (top_level && !e.name.starts_with('_') && pb::hasattr(m, e.name.c_str())) all.append(e.name);
    }
    m.attr("__api__") = pb::tuple(api);
    all.attr("sort")();
    m.attr("__all__") = all;
}

}  // namespace sh::py
