#pragma once
// The process's one listing engine: the slot that init_lister fills and
// get_lister reads, in the core so that every module and the shipper's C++
// reach the same engine. A replaced engine keeps running for its holders.
//
// Threads: any thread; the slot is read and replaced as one step.
#include <memory>

namespace sh::lister {

class Lister;

// The engine now, or null before the first init_lister.
std::shared_ptr<Lister> current_lister();
// Puts `lister` in the slot; returns the engine it replaced (null if none).
std::shared_ptr<Lister> install_lister(std::shared_ptr<Lister> lister);

}  // namespace sh::lister
