#pragma once
// The parts of app.market_apis: module.cpp binds the client's construction
// and gateway calls, bind_market_ops.cpp the module's constants and helpers
// and the client's business operations, in this order. Thread rule: at module
// load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "market_apis/market_apis.h"
#include "py/module_docs.h"

namespace sh::market {

using MarketApisClass = pybind11::class_<MarketApis, std::shared_ptr<MarketApis>>;

// the gateway names and addresses, page tags, status texts, upload fields, normalize_item_status
void bind_market_values(pybind11::module_& m, py::ModuleDocs& docs);
// the business operations and the helpers behind them
void bind_market_ops(MarketApisClass& cls, py::ModuleDocs& docs);

}  // namespace sh::market
