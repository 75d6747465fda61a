#pragma once
// The live client's two host services that it makes itself - the AI agent
// and the safety filter - as factories on the host's configuration store.
// One helper for every module that builds a client (app.live_link's own
// constructor, the account hub's contexts).
//
// Thread rule: made with the GIL held or not; the factories are called on
// core threads without the GIL and take it for their one host call.
#include <functional>
#include <memory>

#include "host/ai_agent.h"
#include "host/safety_filter.h"
#include "py/config_store_py.h"

namespace sh::py {

struct HostClientFactories {
    std::function<std::shared_ptr<host::AiAgent>()> make_ai;
    std::function<std::shared_ptr<host::SafetyFilter>()> make_safety;
};

HostClientFactories host_client_factories(std::shared_ptr<PyConfigStore> store);

}  // namespace sh::py
