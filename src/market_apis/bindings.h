#pragma once
// The parts of app.market_apis: module.cpp binds the client's construction
// and gateway calls, bind_market_ops.cpp its business operations, constants
// and helpers. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "market_apis/market_apis.h"

namespace sh::market {

using MarketApisClass = pybind11::class_<MarketApis, std::shared_ptr<MarketApis>>;

void bind_market_ops(pybind11::module_& m, MarketApisClass& cls);

}  // namespace sh::market
