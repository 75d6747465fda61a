#pragma once
// The host's account client provider (a callable: account id -> (client or
// None, display name)) behind the core's ports::ClientProvider.
//
// The module that knows the client type hands in `as_client`, which gives the
// C++ client of a Python object or null when the object is no client; this
// layer stays free of any deliverable. An answer that is not a pair of two, or
// whose first element is neither None nor a client, counts as a failure.
//
// Thread rule: client_for from any thread without the GIL (it takes the GIL
// for the one call); construct and object() with the GIL held; the object may
// be dropped on any thread (PyRef).
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include "ports/client_provider.h"
#include "py/gil.h"

namespace sh::py {

class PyClientProvider final : public ports::ClientProvider {
public:
    using AsClient = std::shared_ptr<market::MarketApis> (*)(PyObject* obj);
    PyClientProvider(pybind11::object provider, AsClient as_client)
        : provider_(std::move(provider)), as_client_(std::move(as_client)) {}

    // Throws the host's exception as a PyHostError (shown as its str()), or
    // ports::ProviderAnswerError describing an answer of the wrong shape.
    ports::AccountClient client_for(std::string_view account_id) override;
    // The host's callable (GIL held).
    pybind11::object object() const { return provider_.get(); }

private:
    PyRef provider_;
    AsClient as_client_;
};

}  // namespace sh::py
