#pragma once
// The one way a binding takes the host's client object: a Python value turned
// into the core's MarketApis, for app.market_apis and every module that is
// handed a client (the lister, the reviewer, the shipper).
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "market_apis/market_apis.h"

namespace sh::market {

// The client a value is, or null when it is no client (None included): for
// answers of the host (a provider's, a neighbour's) that may hold anything.
inline std::shared_ptr<MarketApis> client_or_null(pybind11::handle value) {
    if (!pybind11::isinstance<MarketApis>(value)) return nullptr;
    return value.cast<std::shared_ptr<MarketApis>>();
}

// An argument `name` that must be a client, or None where `none_allowed`
// (null then); anything else raises the host's TypeError naming the type
// expected and the type given.
inline std::shared_ptr<MarketApis> client_arg(pybind11::handle value, const char* name, bool none_allowed = true) {
    if (none_allowed && value.is_none()) return nullptr;
    if (auto client = client_or_null(value)) return client;
    throw pybind11::type_error(std::string(name) + " must be a MarketApis" + (none_allowed ? " or None" : "") +
                               ", not " + Py_TYPE(value.ptr())->tp_name);
}

}  // namespace sh::market
