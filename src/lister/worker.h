#pragma once
// The engine's one worker thread, "lister": it takes task ids from the head
// of the queue and runs each pending task to its end, one at a time.
//
// The thread holds a strong reference to its engine. Whether a worker runs
// is decided under WorkerControl::mutex by start and by the worker's own
// exit alike, so a start while a worker that stop gave up waiting for still
// runs adopts that worker: never two, never none. Every started engine is
// registered with the interpreter-exit stop (base/background.h).
//
// Threads: start and stop from any thread, GIL released; they never hold a
// core lock while waiting.
#include <memory>

namespace sh::lister {

class Lister;

void start_worker(const std::shared_ptr<Lister>& lister);
// Sets the stop event and waits up to 3 s for the worker to end.
void stop_worker(Lister& lister);
// True while a worker runs that stop has not let go of.
bool worker_alive(Lister& lister);

}  // namespace sh::lister
