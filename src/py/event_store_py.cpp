/*
 * Hands each event record to the host's Python store by keyword, building every str inside the
 * call_host lambda because the GIL is held only there.
 */
#include "py/event_store_py.h"

#include "py/host_call.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;
using namespace pybind11::literals;

void PyEventStore::add_event(const host::EventRecord& e) {
    call_host("store.add_event", [&] {
        store_.get().attr("add_event")("ts"_a = e.ts, "account_id"_a = py_text(e.account_id),
                                       "kind"_a = py_text(e.kind), "level"_a = py_text(e.level),
                                       "title"_a = py_text(e.title), "content"_a = py_text(e.content));
    });
}

}  // namespace sh::py
