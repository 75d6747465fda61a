#pragma once
// The object the host sets as the live client's `shipper`, as its order
// receiver. An app.shipper.Shipper is called directly: its core object takes
// the reminder on the order worker without the GIL. Any other object with
// on_order_event (a stand-in, or a Python subclass that replaces the method)
// is called through Python, the GIL taken for the call.
//
// Both keep the host's object, so the getter hands back the object set; the
// shipper holds the client weakly (app.shipper), so neither owns the other.
//
// Thread rule: construct, core_receiver_of and object() with the GIL held;
// on_order_event is called from a core thread without it.
#include <pybind11/pybind11.h>

#include <memory>

#include "ports/order_receiver.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"

namespace sh::live {

using py::call_host;
using py::py_text;
using py::PyRef;

// The core receiver behind a host object: an instance of a class registered
// with ports::OrderReceiver as its base (app.shipper registers it) whose
// on_order_event is still the class's built-in one. Null for anything else.
inline std::shared_ptr<ports::OrderReceiver> core_receiver_of(pybind11::handle obj) {
    if (!pybind11::isinstance<ports::OrderReceiver>(obj)) return nullptr;
    // pybind11 hands a class's method out as the instancemethod it keeps;
    // a Python override is a plain function instead.
    const pybind11::object method =
        pybind11::getattr(pybind11::type::handle_of(obj), "on_order_event", pybind11::none());
    if (!PyInstanceMethod_Check(method.ptr()) || !PyCFunction_Check(PyInstanceMethod_GET_FUNCTION(method.ptr())))
        return nullptr;
    return obj.cast<std::shared_ptr<ports::OrderReceiver>>();
}

class PyOrderReceiver final : public ports::OrderReceiver {
public:
    // core: the object's core receiver (core_receiver_of), or null.
    PyOrderReceiver(pybind11::object receiver, std::shared_ptr<ports::OrderReceiver> core)
        : receiver_(std::move(receiver)), core_(std::move(core)) {}

    // Failures leave as the core's exceptions, or as HostError from Python.
    void on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                        std::string_view raw_text) override {
        if (core_) return core_->on_order_event(reminder, user_id, cid, raw_text);
        call_host("shipper.on_order_event", [&] {
            receiver_.get().attr("on_order_event")(py_text(reminder), py_text(user_id), py_text(cid),
                                                   py_text(raw_text));
        });
    }

    // A Python receiver has only on_order_event; a core one is told directly.
    void on_order_arrived(std::string_view reminder, std::string_view user_id, std::string_view cid,
                          std::string_view raw_text) override {
        if (core_) core_->on_order_arrived(reminder, user_id, cid, raw_text);
    }
    void on_account_start() override {
        if (core_) core_->on_account_start();
    }
    void on_order_dropped(std::string_view reminder, std::string_view user_id, std::string_view cid,
                          std::string_view raw_text, const std::string& why) override {
        if (core_) core_->on_order_dropped(reminder, user_id, cid, raw_text, why);
    }

    pybind11::object object() const { return receiver_.get(); }  // GIL held

private:
    PyRef receiver_;
    std::shared_ptr<ports::OrderReceiver> core_;
};

}  // namespace sh::live
