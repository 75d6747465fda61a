#pragma once
// The configuration section "listing": its defaults and the reading of it
// over them. Nothing is cached; every read asks the store anew so an edit in
// the admin interface applies at the next use.
//
// Threads: any thread, no lock of its own (the store serialises itself);
// never call with the GIL held (the store's adapter takes it).
#include <initializer_list>
#include <string_view>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::lister {

// DEFAULT_LISTING, a new record in its key order.
Json default_listing();

// The section laid over the defaults: every stored key copied over them (a
// stored null included, unknown keys kept), a non-null `templates` taken
// from the store's answer. Works on a copy: never changes what the store
// handed out. A failing store or a section that is no record gives the
// defaults (or what was built so far). Never throws.
Json read_listing(host::ConfigStore& store);

// The truth of one switch of the section over its default, from a read of
// that member alone (the list and the templates are not converted).
bool listing_switch(host::ConfigStore& store, std::string_view key, bool dflt);

// One member of the section over its default (null when it has none), from a
// read of that member alone; a failing store gives the default.
Json listing_member(host::ConfigStore& store, std::string_view key);

// Some members over their defaults, as one record in the order asked, from
// one read of those members alone (the list and the templates are not
// converted); a failing store gives the defaults.
Json listing_members(host::ConfigStore& store, std::initializer_list<std::string_view> keys);

}  // namespace sh::lister
