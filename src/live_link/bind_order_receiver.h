#pragma once
// A Python object with on_order_event (the account's shipper, or whatever the
// host attaches in its place) as the live client's order receiver.
//
// Thread rule: construct and object() with the GIL held; on_order_event is
// called from a core thread without it and takes it for the one host call.
#include <pybind11/pybind11.h>

#include "ports/order_receiver.h"
#include "py/gil.h"
#include "py/host_call.h"
#include "py/host_text_py.h"

namespace sh::live {

using py::call_host;
using py::py_text;
using py::PyRef;

class PyOrderReceiver final : public ports::OrderReceiver {
public:
    explicit PyOrderReceiver(pybind11::object receiver) : receiver_(std::move(receiver)) {}

    // GIL taken for the call; the receiver's exception leaves as HostError.
    void on_order_event(std::string_view reminder, std::string_view user_id, std::string_view cid,
                        std::string_view raw_text) override {
        call_host("shipper.on_order_event", [&] {
            receiver_.get().attr("on_order_event")(py_text(reminder), py_text(user_id), py_text(cid),
                                                   py_text(raw_text));
        });
    }

    pybind11::object object() const { return receiver_.get(); }  // GIL held

private:
    PyRef receiver_;
};

}  // namespace sh::live
