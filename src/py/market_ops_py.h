#pragma once
// The business operations of app.market_apis.MarketApis, their module
// constants and helpers. Bound by app.market_apis only.
#include <memory>

#include <pybind11/pybind11.h>

#include "market_apis/market_apis.h"

namespace sh::py {

using MarketApisClass = pybind11::class_<market::MarketApis, std::shared_ptr<market::MarketApis>>;

void bind_market_ops(pybind11::module_& m, MarketApisClass& cls);

}  // namespace sh::py
