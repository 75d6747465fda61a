#pragma once
// The HTTP session and its cookie jar as Python objects (the `session`
// attribute of app.market_apis.MarketApis). Bound once, by app.market_apis.
#include <pybind11/pybind11.h>

namespace sh::py {

void bind_http_session(pybind11::module_& m);

}  // namespace sh::py
