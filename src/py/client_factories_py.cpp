#include "py/client_factories_py.h"

#include "py/ai_agent_py.h"
#include "py/host_call.h"
#include "py/safety_filter_py.h"

namespace sh::py {

HostClientFactories host_client_factories(std::shared_ptr<PyConfigStore> store) {
    HostClientFactories out;
    // Made on a core thread: the store's object is read inside the host call.
    out.make_ai = [store]() -> std::shared_ptr<host::AiAgent> {
        return call_host("ai_agent.AIAgent", [&] { return make_host_ai_agent(store->object()); });
    };
    out.make_safety = [store]() -> std::shared_ptr<host::SafetyFilter> {
        return call_host("safety.SafetyFilter", [&] { return make_host_safety_filter(store->object()); });
    };
    return out;
}

}  // namespace sh::py
