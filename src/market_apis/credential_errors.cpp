/*
 * Keeps the destructors of the two error types out of line, in one translation unit.
 */
#include "market_apis/credential_errors.h"

namespace sh::market {

CookieInvalidError::~CookieInvalidError() = default;
RiskControlError::~RiskControlError() = default;

}  // namespace sh::market
