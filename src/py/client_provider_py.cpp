#include "py/client_provider_py.h"

#include "py/args.h"
#include "py/host_call.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

ports::AccountClient PyClientProvider::client_for(std::string_view account_id) {
    return call_host("lister.client_provider", [&]() -> ports::AccountClient {
        // A raising provider reaches the caller as the host's own exception
        // (call_host): its log line shows str(e), and the user's interrupt
        // stays one.
        pb::object answer = provider_.get()(py_text(account_id));
        const bool pair = (PyTuple_Check(answer.ptr()) || PyList_Check(answer.ptr())) && pb::len(answer) == 2;
        if (!pair)
            throw ports::ProviderAnswerError(std::string("提供者的回答应为（客户端, 名称）二元组，收到的是 ") +
                                             Py_TYPE(answer.ptr())->tp_name);
        pb::object first = answer[pb::int_(0)];
        ports::AccountClient out;
        if (!first.is_none()) {
            out.apis = as_client_ ? as_client_(first.ptr()) : nullptr;
            if (!out.apis)
                throw ports::ProviderAnswerError(std::string("提供者给出的客户端应为 MarketApis 或 None，收到的是 ") +
                                                 Py_TYPE(first.ptr())->tp_name);
        }
        out.name = opt_text(answer[pb::int_(1)]);
        return out;
    });
}

}  // namespace sh::py
