/*
 * Forwards each notice from the core to the function of the same name in the host's Python module
 * notifier. Every notice becomes one call_host whose body imports the module, turns the texts into
 * str objects and makes the call, so all Python work stays inside that body. Notices made only of
 * texts share call_op, while notify assembles its own call because some of its arguments are
 * optional. Installing the process-wide notifier and binding the module as an attribute are
 * separate steps that share no state.
 */
#include "py/notifier_py.h"

#include <memory>

#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// notifier.<op>(*texts)
template <typename... Texts>
void call_op(const char* op, Texts... texts) {
    // Kept in a named local so that the pointer from c_str() stays valid during the call;
    // "ship_ok" gives "notifier.ship_ok".
    const std::string what = std::string("notifier.") + op;
    call_host(what.c_str(), [&] {
        pb::object mod = import_host_module("notifier");
        mod.attr(op)(py_text(texts)...);
    });
}

}  // namespace

void PyNotifier::notify(const host::Notice& n) {
    call_host("notifier.notify", [&] {
        pb::object mod = import_host_module("notifier");
        pb::dict kwargs;
        // The level is passed once, either as this keyword or as the fourth positional argument
        // below.
        if (n.level_by_name) kwargs["level"] = py_text(n.level);
        // An absent optional is left out, not sent as None, so the host function's own default
        // applies.
        if (n.dedupe_key) kwargs["dedupe_key"] = py_text(*n.dedupe_key);
        if (n.account) kwargs["account"] = py_text(*n.account);
        if (n.level_by_name) mod.attr("notify")(py_text(n.kind), py_text(n.title), py_text(n.content), **kwargs);
        else mod.attr("notify")(py_text(n.kind), py_text(n.title), py_text(n.content), py_text(n.level), **kwargs);
    });
}

void PyNotifier::item_need_rule(std::string_view label, std::string_view item_id, std::string_view title) {
    call_op("item_need_rule", label, item_id, title);
}
void PyNotifier::ship_ok(std::string_view label, std::string_view user_id, std::string_view item_id) {
    call_op("ship_ok", label, user_id, item_id);
}
void PyNotifier::ship_manual(std::string_view label, std::string_view user_id, std::string_view item_id) {
    call_op("ship_manual", label, user_id, item_id);
}
void PyNotifier::ship_fail(std::string_view label, std::string_view text) { call_op("ship_fail", label, text); }
void PyNotifier::ship_hold(std::string_view label, std::string_view user_id, std::string_view item_id,
                           std::string_view text) {
    call_op("ship_hold", label, user_id, item_id, text);
}
void PyNotifier::send_now(std::string_view text, std::string_view level) { call_op("send_now", text, level); }
void PyNotifier::reconnect_ok(std::string_view label) { call_op("reconnect_ok", label); }
void PyNotifier::offline(std::string_view label, std::string_view text) { call_op("offline", label, text); }
void PyNotifier::cookie_invalid(std::string_view label, std::string_view text) {
    call_op("cookie_invalid", label, text);
}
void PyNotifier::risk(std::string_view label, std::string_view text) { call_op("risk", label, text); }

void install_py_notifier() {
    // A notifier that is already installed stays, so repeated calls are harmless.
    if (!host::notifier_service()) host::set_notifier_service(std::make_shared<PyNotifier>());
}

void bind_notifier_module(pb::module_& m, ModuleDocs& docs) {
    pb::object notifier;
    try {
        notifier = pb::module_::import("notifier");
    } catch (pb::error_already_set&) {
        // Any Python error raised by the import ends here, not just a missing module, and loading
        // continues with None.
        notifier = pb::none();
    }
    docs.value(m, "notifier_mod", "app._host.NotifierModule | None",
               "The host's notifier module as it stood when this module was imported, None when there was none "
               "then (a later one is not bound here; notices themselves look the module notifier up at each "
               "notice).") = notifier;
}

}  // namespace sh::py
