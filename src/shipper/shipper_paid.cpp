// The paid-order path after its start line. Identification, the plan, the
// guards and the delivery join here as they are built; until then an
// accepted payment ends after its start line.
#include "shipper/shipper.h"

namespace sh::ship {

void Shipper::continue_paid(std::string_view, std::string_view, std::string_view) {}

}  // namespace sh::ship
