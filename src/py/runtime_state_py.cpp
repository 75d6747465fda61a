/*
 * Forwards the core's state operations to one Python object held in state_. A typical operation
 * enters call_host under its own label, converts its arguments to Python, calls the host method of
 * the same name and converts a result back to Json where there is one. count_up goes instead
 * through the base class, inside an outer call_host. make_host_runtime_state builds the Python
 * object that the other methods then work on.
 */
#include "py/runtime_state_py.h"

#include "py/event_store_py.h"
#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"

namespace sh::py {

namespace pb = pybind11;

void PyRuntimeState::update(const Json& fields) {
    call_host("state.update", [&] {
        pb::dict kwargs;
        // Fields that are no JSON object leave kwargs empty, yet the host's update() is still
        // called, with no keyword arguments. An object such as {"a": 1} becomes update(a=1).
        if (fields.is_object())
            for (const auto& [key, value] : fields.items()) kwargs[py_text(key)] = to_py(value);
        state_.get().attr("update")(**kwargs);
    });
}

void PyRuntimeState::count_up(std::string_view counter, const Json& also) {
    // The read and the write nest inside one hold of the GIL; each keeps its
    // own name in a failure.
    call_host("state.update", [&] { host::RuntimeState::count_up(counter, also); });
}

Json PyRuntimeState::attribute(std::string_view name) {
    return call_host("state.attribute", [&] {
        // A missing attribute reads as None, so the caller cannot tell it from one that is set to
        // None.
        pb::object value = pb::getattr(state_.get(), py_text(name), pb::none());
        return from_py(value);
    });
}

Json PyRuntimeState::snapshot() {
    return call_host("state.snapshot", [&] { return from_py(state_.get().attr("snapshot")()); });
}

void PyRuntimeState::add_reply_log(const host::ReplyLogEntry& e) {
    call_host("state.add_reply_log", [&] {
        state_.get().attr("add_reply_log")(e.ts, py_text(e.sender_id), py_text(e.cid), py_text(e.type), py_text(e.rule),
                                           py_text(e.content), py_text(e.reply), py_text(e.item_id));
    });
}

void PyRuntimeState::add_order(const host::OrderLogEntry& e) {
    call_host("state.add_order", [&] {
        state_.get().attr("add_order")(e.ts, py_text(e.user_id), py_text(e.item_id), py_text(e.desc), to_py(e.price),
                                       to_py(e.cost), to_py(e.units), pb::arg("held") = e.held);
    });
}

std::shared_ptr<PyRuntimeState> make_host_runtime_state() {
    return call_host("state.RuntimeState", [] {
        pb::object cls = import_host_module("state").attr("RuntimeState");
        // The class is instantiated inside call_host as well, so an exception from its constructor
        // is reported under "state.RuntimeState".
        return std::make_shared<PyRuntimeState>(cls());
    });
}

void PyRuntimeState::attach_store(const std::shared_ptr<host::EventStore>& store, std::string_view account_id,
                                  std::string_view account_name) {
    // This cast touches no Python object, so it can run before call_host. A null store and a store
    // of another kind both give null here, which the host receives as None.
    auto host_store = std::dynamic_pointer_cast<PyEventStore>(store);
    call_host("state.attach_store", [&] {
        state_.get().attr("attach_store")(host_store ? host_store->object() : pb::none(), py_text(account_id),
                                          py_text(account_name));
    });
}

}  // namespace sh::py
