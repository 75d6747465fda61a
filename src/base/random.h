#pragma once

namespace sh {

// Uniform in [0, 1); safe from any thread (one generator per thread, each
// seeded from the system's entropy source). No cryptographic strength.
double random_unit();

}  // namespace sh
