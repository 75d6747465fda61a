#pragma once
// The host's AIAgent as the core's host::AiAgent: each call is one call_host
// into the host object; generate_reply turns the host's exception into
// AiAgentError, the other calls throw HostError (a PyHostError).
//
// Thread rule: the operations may be called from any core thread without the
// GIL (each takes it for its one call); construct and object() with the GIL
// held; the object may be dropped on any thread (PyRef).
#include <pybind11/pybind11.h>

#include <memory>

#include "host/ai_agent.h"
#include "py/gil.h"

namespace sh::py {

// The host's AIAgent object behind the core's interface. generate_reply turns
// the host's exception into AiAgentError; the other calls throw HostError.
class PyAiAgent final : public host::AiAgent {
public:
    explicit PyAiAgent(pybind11::object agent) : agent_(std::move(agent)) {}
    bool is_enabled() override;
    host::AiAnswer generate_reply(std::string_view user_id, std::string_view text, const Json& item,
                                  const Json& ai_ctx) override;
    void clear_context(std::string_view user_id) override;
    pybind11::object object() const { return agent_.get(); }  // GIL held

private:
    PyRef agent_;
};

// ai_agent.AIAgent(store) of the host module (GIL held or not).
std::shared_ptr<PyAiAgent> make_host_ai_agent(pybind11::object config_store);

}  // namespace sh::py
