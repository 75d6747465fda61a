/*
 * Holds the single definition of each exception type's virtual destructor.
 */
#include "ports/credential_errors.h"

namespace sh::ports {

CookieInvalidError::~CookieInvalidError() = default;
RiskControlError::~RiskControlError() = default;

}  // namespace sh::ports
