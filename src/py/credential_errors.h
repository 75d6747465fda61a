#pragma once
// The two credential exceptions as the host sees them: classes of
// app.market_apis, derived directly from Exception. app.market_apis creates
// them and installs one translation for every module (pybind11 shares its
// translators between modules built together); other modules only make sure
// app.market_apis is loaded.
#include <pybind11/pybind11.h>

namespace sh::py {

// For app.market_apis only: creates the classes as attributes of `m` and
// translates sh::ports::CookieInvalidError / RiskControlError to them.
void register_credential_errors(pybind11::module_& m);

// For every other module, at load (GIL held): imports app.market_apis so the
// translation is in place, and hands out the classes.
void ensure_credential_errors();
pybind11::object cookie_invalid_error_class();
pybind11::object risk_control_error_class();

// When a Python call raised one of the two classes, throws the matching core
// exception with the same text; otherwise returns. GIL held.
void rethrow_credential_error(const pybind11::error_already_set& error);

}  // namespace sh::py
