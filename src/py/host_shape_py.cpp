/*
 * Checks host objects at the moment they are handed over and turns a mismatch into a Python
 * exception that spells out what is needed. Two constant tables hold the wording: one describes
 * the calls made on a configuration store, the other what each host module must offer. The store
 * check collects everything that is missing before it raises, so one message covers it all. The
 * import helper rewrites only the error for the named module itself and passes other failures
 * through.
 */
#include "py/host_shape_py.h"

#include <string>
#include <string_view>
#include <vector>

#include "py/host_text_py.h"
#include "py/owned_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

struct CallText {
    StoreCall call;
    const char* name;   // the attribute
    const char* shown;  // how the message writes the call
    // Looked for at the hand-over. get and feature are only named: a plain
    // dict has both names (get with another meaning), and a store without
    // section or update is what the refusal is for.
    bool checked;
};

constexpr CallText kCalls[] = {
    {StoreCall::get, "get", "get() without arguments", false},
    {StoreCall::section, "section", "section(name)", true},
    {StoreCall::update, "update", "update(patch)", true},
    {StoreCall::feature, "feature", "feature(name, default)", false},
};

const CallText& text_of(StoreCall call) {
    for (const CallText& c : kCalls)
        if (c.call == call) return c;
    // A new StoreCall needs its own row in kCalls; without one it would be described as get and
    // not be checked.
    return kCalls[0];
}

// The attribute is really read, so a property or __getattr__ on the host's object may run here.
// PyObject_GetAttrString returns a new reference, which is dropped once the callable test is done.
bool has_callable(pb::handle obj, const char* name) {
    PyObject* attr = PyObject_GetAttrString(obj.ptr(), name);
    if (!attr) {
        PyErr_Clear();  // any failure to read it counts as lacking it
        return false;
    }
    const bool callable = PyCallable_Check(attr) != 0;
    Py_DECREF(attr);
    return callable;
}

// "a, b and c"
std::string listed(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes in front of each part but the first. With two parts, i = 1 is already
        // the last, which gives "a and b"; a single part stands alone.
        if (i) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

// What each host module must offer, as the message names it.
struct HostModule {
    const char* name;
    const char* offers;
};

constexpr HostModule kModules[] = {
    {"state",
     "RuntimeState(), whose objects offer update(**fields), snapshot(), add_order(ts, user_id, item_id, desc, "
     "price, cost, units, held=...), add_reply_log(ts, user_id, cid, type, rule, content, reply, item_id), "
     "attach_store(store, account_id, name) and the counters as attributes"},
    {"ai_agent",
     "AIAgent(config_store), whose objects offer is_enabled(), generate_reply(user_id, text, item=..., "
     "ai_ctx=...) and clear_context(user_id)"},
    {"safety", "SafetyFilter(config_store), whose objects offer is_blacklisted(user_id) and is_whitelisted(user_id)"},
    {"notifier",
     "notify(kind, title, content, level, dedupe_key=..., account=...), reconnect_ok, offline, cookie_invalid, "
     "risk, ship_ok, ship_manual, ship_fail, ship_hold, send_now and item_need_rule"},
    {"paths", "get_base_dir(), answering the base directory"},
};

}  // namespace

// For a plain dict and the calls get and section, wanted holds both shown texts but missing holds
// only "section()". The message then says that the receiver calls "get() without arguments and
// section(name)" and that dict has no section(), followed by the remark about plain dicts.
void require_config_store(pb::handle store, const char* receiver, std::initializer_list<StoreCall> calls) {
    std::vector<std::string> wanted, missing;
    for (StoreCall call : calls) {
        const CallText& c = text_of(call);
        wanted.push_back(c.shown);
        if (c.checked && !has_callable(store, c.name)) missing.push_back(std::string(c.name) + "()");
    }
    if (missing.empty()) return;
    std::string message = std::string(receiver) + " needs the host's configuration store: it calls " + listed(wanted) +
                          " on it, and " + Py_TYPE(store.ptr())->tp_name + " has no " + listed(missing);
    if (PyDict_Check(store.ptr())) message += " (a plain dict is no configuration store: its get takes a key)";
    throw pb::type_error(message);
}

void require_callable(pb::handle fn, const char* what) {
    if (PyCallable_Check(fn.ptr())) return;
    throw pb::type_error(std::string(what) + " must be callable, not " + Py_TYPE(fn.ptr())->tp_name);
}

void require_callable_or_none(pb::handle fn, const char* what) {
    if (fn.is_none() || PyCallable_Check(fn.ptr())) return;
    throw pb::type_error(std::string(what) + " must be callable or None, not " + Py_TYPE(fn.ptr())->tp_name);
}

pb::object import_host_module(const char* name) {
    PyObject* mod = PyImport_ImportModule(name);
    if (mod) return pb::reinterpret_steal<pb::object>(mod);
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) throw pb::error_already_set();
    // Constructing this takes the pending Python error out of the interpreter, so the attribute
    // read below runs with no error set.
    pb::error_already_set missing;
    // A module the host's own module imports is the host's failure, kept as raised.
    const pb::object missing_name = pb::getattr(missing.value(), "name", pb::none());
    // If "state" is found but imports an absent module "foo", the error's name is "foo", not
    // "state". The original is then put back and thrown again, so the host sees its own traceback.
    if (missing_name.is_none() || core_text(missing_name) != name) {
        missing.restore();
        throw pb::error_already_set();
    }
    // Stays as the wording for a name that has no row in kModules.
    std::string offers = "its services";
    for (const HostModule& m : kModules)
        if (std::string_view(m.name) == name) offers = m.offers;
    const std::string message =
        std::string("No host module named '") + name + "': the host must provide it, offering " + offers;
    pb::dict kwargs;
    // Sets the exception's name attribute, as Python's own import does, so code that inspects it
    // can still tell which module was absent.
    kwargs["name"] = py_text(name);
    pb::object error = pb::reinterpret_borrow<pb::object>(PyExc_ModuleNotFoundError)(py_text(message), **kwargs);
    PyErr_SetObject(PyExc_ModuleNotFoundError, error.ptr());
    throw pb::error_already_set();
}

}  // namespace sh::py
