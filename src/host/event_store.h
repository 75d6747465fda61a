#pragma once
// The host's event store: a log of notable events that the admin user
// interface lists (reviews given up, listing tasks, account trouble). The
// host hands one object to the engines that record into it. An event is
// never worth a failure: callers drop whatever the store raises.
//
// Threads: called from the engines' own threads (the reviewer's scheduler,
// the listing worker) and host threads at once; the store does its own
// locking. Callers hold neither the GIL nor a core lock; the Python adapter
// takes the GIL for each call alone.
#include <string>

namespace sh::host {

struct EventRecord {
    double ts = 0;           // epoch seconds
    std::string account_id;  // "" when the event belongs to no account
    std::string kind;        // "review", …
    std::string level;       // "info" or "warn"
    std::string title;
    std::string content;
};

class EventStore {
public:
    virtual ~EventStore() = default;
    // Records one event; a failure of the host throws HostError.
    virtual void add_event(const EventRecord& event) = 0;
};

}  // namespace sh::host
