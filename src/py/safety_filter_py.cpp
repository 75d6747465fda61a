/*
 * Puts the core's two user list questions to a Python filter object and turns each answer into a
 * bool. Nothing is cached: each question calls the host again. make_host_safety_filter creates
 * that object from the host's class, over the given configuration store.
 */
#include "py/safety_filter_py.h"

#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/loose_arg_py.h"

namespace sh::py {

namespace pb = pybind11;

bool PySafetyFilter::is_blacklisted(std::string_view user_id) {
    // truth() reduces the host's answer to a bool, so the Python method may return something other
    // than True or False.
    return call_host("safety.is_blacklisted",
                     [&] { return truth(filter_.get().attr("is_blacklisted")(py_text(user_id))); });
}

bool PySafetyFilter::is_whitelisted(std::string_view user_id) {
    return call_host("safety.is_whitelisted",
                     [&] { return truth(filter_.get().attr("is_whitelisted")(py_text(user_id))); });
}

std::shared_ptr<PySafetyFilter> make_host_safety_filter(pybind11::object config_store) {
    return call_host("safety.SafetyFilter", [&] {
        pb::object cls = import_host_module("safety").attr("SafetyFilter");
        return std::make_shared<PySafetyFilter>(cls(config_store));
    });
}

}  // namespace sh::py
