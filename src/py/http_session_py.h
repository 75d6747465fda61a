#pragma once
// The HTTP session and its cookie jar as Python objects (the `session`
// attribute of app.market_apis.MarketApis). Bound once, by app.market_apis.
//
// Thread rule: bind at module load, GIL held; every bound call that touches
// the session or the jar (both guarded by their own locks) runs without the GIL.
#include <pybind11/pybind11.h>

#include "py/module_docs.h"

namespace sh::py {

void bind_http_session(pybind11::module_& m, ModuleDocs& docs);

}  // namespace sh::py
