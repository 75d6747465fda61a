#pragma once
// The accounts the configuration knows (its top-level "accounts" list), as
// the merge and the catalog read them: every entry's id as text, and its
// name trimmed (a later entry with the same id wins).
//
// Threads: any thread, without the GIL (the configuration store is called).
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::lister {

struct AccountDirectory {
    std::unordered_set<std::string> known;
    std::unordered_map<std::string, std::string> names;

    // The name of `id`, "" when no entry has it.
    std::string name_of(const std::string& id) const;
    // An owner that is set but no longer in the configuration.
    bool removed(const std::string& owner) const { return !owner.empty() && !known.count(owner); }
};

// A missing or empty "accounts" knows no account. One that is not a list of
// records (plain ids, a map, a text), or a document that is no record (None,
// a list, a text), cannot tell a removed account from a live one, so it is
// refused like a store that raised: AccountsUnreadable.
struct AccountsUnreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws what the store throws (HostError), or AccountsUnreadable.
AccountDirectory read_account_directory(host::ConfigStore& store);

}  // namespace sh::lister
