#pragma once
// The host's configuration store: one document of top-level sections, read
// anew on every use so that a change applies at the next read. Every answer is
// a copy the caller owns; update persists, and its failure is a HostError.
// HostError is also the one type in which any host service's failure reaches
// the core.
//
// Threads: called from every core thread at once (connections, workers, host
// threads); the store does its own locking. Callers hold neither the GIL nor
// a core lock the host could wait for; the Python adapter takes the GIL for
// each call alone.
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/shown_error.h"

namespace sh::host {

// A host service failed (raised, or the interpreter is shutting down).
// what() is for the core's log: the call's name, the exception's type and
// its text ("config_store.update: RuntimeError: disk full"). host_message()
// is the host's own str() of its exception ("disk full"), what notices and
// warnings show; none when the failure did not come from a host exception.
struct HostError : std::runtime_error, ShownError {
    using std::runtime_error::runtime_error;
    // The host's exception is no ordinary failure (KeyboardInterrupt,
    // SystemExit): a fallback that absorbs failures must let it through.
    bool interrupts = false;
    HostError(const std::string& what, std::string host_message)
        : std::runtime_error(what), host_message_(std::move(host_message)) {}
    const std::optional<std::string>& host_message() const { return host_message_; }
    const std::optional<std::string>& shown_message() const override { return host_message_; }

private:
    std::optional<std::string> host_message_;
};

// The text a notice or warning shows for a failure: a host exception's own
// message, else what().
inline std::string shown_error(const std::exception& e) { return shown_text(e); }

class ConfigStore {
public:
    virtual ~ConfigStore() = default;
    // A copy of one section; an empty object when it is absent.
    virtual Json section(std::string_view name) = 0;
    // A deep copy of the whole document.
    virtual Json get() = 0;
    // Deep-merges the patch and persists it; a failed write throws HostError.
    virtual void update(const Json& patch) = 0;
    // features[name], or `default_value` when absent.
    virtual Json feature(std::string_view name, const Json& default_value) = 0;

    // section(name)[key] (null when absent), or nothing when `known` is given
    // and the value is the same JSON value (json_same). For callers that keep
    // something built from one configured value and rebuild it only when the
    // value changes: an adapter can compare in place instead of copying.
    virtual std::optional<Json> member_unless_same(std::string_view name, std::string_view key, const Json* known);

    // The named members of section(name) (absent ones left out), from one
    // read of the section: for callers that need a few settings of a section
    // that also holds large values.
    virtual Json section_members(std::string_view name, std::initializer_list<std::string_view> keys);
};

// Maps merge key by key at every depth; anything else replaces the old value.
void deep_merge(Json& target, const Json& patch);

}  // namespace sh::host
