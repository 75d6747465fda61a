/*
 * Draws from an engine and a distribution built on a thread's first call, then reused.
 */
#include "base/random.h"

#include <random>

namespace sh {

double random_unit() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    thread_local std::uniform_real_distribution<double> dist(0.0, 1.0);
    return dist(engine);
}

}  // namespace sh
