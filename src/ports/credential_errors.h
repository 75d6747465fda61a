#pragma once
// The two failures that leave the API client as exceptions and cross
// subsystems: a dead login and a risk-control check. Each carries nothing
// but its message text. (Their Python classes are registered once by
// app.market_apis; see py/credential_errors.h.)
#include <stdexcept>

namespace sh::ports {

// Out-of-line destructors anchor the type information in the core library,
// so every module catches the same types.
struct CookieInvalidError : std::runtime_error {
    using std::runtime_error::runtime_error;
    ~CookieInvalidError() override;
};

struct RiskControlError : std::runtime_error {
    using std::runtime_error::runtime_error;
    ~RiskControlError() override;
};

}  // namespace sh::ports
