/*
 * Forwards the core's agent calls to a Python object, converting arguments on the way in and
 * answers on the way out. Each operation does all its Python work inside the function given to
 * call_host, so temporary objects are also released there.
 */
#include "py/ai_agent_py.h"

#include "py/host_call.h"
#include "py/host_shape_py.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"

namespace sh::py {

namespace pb = pybind11;

namespace {

// The raised exception's type name and str(), for AiAgentError (GIL held).
host::AiAgentError describe(pb::error_already_set& e) {
    std::string type = Py_TYPE(e.value().ptr())->tp_name;
    std::string shown;
    try {
        shown = text(e.value());
    } catch (pb::error_already_set&) {
        // an exception whose str() raises is described by its type alone
    }
    return host::AiAgentError(std::move(type), std::move(shown));
}

}  // namespace

bool PyAiAgent::is_enabled() {
    return call_host("ai_agent.is_enabled", [&] { return truth(agent_.get().attr("is_enabled")()); });
}

host::AiAnswer PyAiAgent::generate_reply(std::string_view user_id, std::string_view text, const Json& item,
                                         const Json& ai_ctx) {
    return call_host("ai_agent.generate_reply", [&]() -> host::AiAnswer {
        // Declared outside the try so that only a failure in the lookup, the argument conversion
        // or the call becomes AiAgentError; an error while converting the answer goes to call_host
        // instead.
        pb::object answer;
        try {
            answer = agent_.get().attr("generate_reply")(py_text(user_id), py_text(text), pb::arg("item") = to_py(item),
                                                         pb::arg("ai_ctx") = to_py(ai_ctx));
        } catch (pb::error_already_set& e) {
            throw describe(e);
        }
        if (answer.is_none()) return host::AiAnswer::nothing();
        if (PyUnicode_Check(answer.ptr())) return host::AiAnswer::of_text(core_text(answer));
        // Any other object is passed on as its text and type name, so 42 gives "42" and "int". The
        // py:: is needed because the parameter text hides the function.
        return host::AiAnswer::other(py::text(answer), Py_TYPE(answer.ptr())->tp_name);
    });
}

void PyAiAgent::clear_context(std::string_view user_id) {
    call_host("ai_agent.clear_context", [&] { agent_.get().attr("clear_context")(py_text(user_id)); });
}

std::shared_ptr<PyAiAgent> make_host_ai_agent(pybind11::object config_store) {
    return call_host("ai_agent.AIAgent", [&] {
        // Import, class lookup and construction share one call_host, so a failure in any of them
        // is reported the same way.
        pb::object cls = import_host_module("ai_agent").attr("AIAgent");
        return std::make_shared<PyAiAgent>(cls(config_store));
    });
}

}  // namespace sh::py
