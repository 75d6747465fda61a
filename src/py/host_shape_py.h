#pragma once
// The shape of what the host hands over, checked where it is handed over: a
// configuration store that lacks an operation the receiver calls, a hook that
// cannot be called, a host module that is missing. Each refusal says what the
// receiver needs, so the host's developer sees the mistake at the line that
// made it rather than as a stray error at the first use, on another thread.
//
// Thread rule: GIL held.
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace sh::py {

// What a receiver calls on the configuration store it is given.
enum class StoreCall { get, section, update, feature };

// Raises TypeError when the receiver calls section or update (among `calls`)
// and `store` lacks it as a callable attribute. `receiver` names the call
// that was handed the store ("AccountHub(config)"); the message lists every
// call it makes on the store ("get() without arguments, section(name), ...")
// and what is missing.
void require_config_store(pybind11::handle store, const char* receiver, std::initializer_list<StoreCall> calls);

// Raises TypeError unless `fn` is callable or None; `what` names the setting
// ("AccountHub.on_cookie_updated").
void require_callable_or_none(pybind11::handle fn, const char* what);
// The same without None.
void require_callable(pybind11::handle fn, const char* what);

// The host module `name` ("state", "ai_agent", "safety", "notifier",
// "paths"). When the module itself cannot be found, raises
// ModuleNotFoundError naming it and what the host must provide there;
// every other failure (the module raising while it loads) as it was.
pybind11::object import_host_module(const char* name);

}  // namespace sh::py
