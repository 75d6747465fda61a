#pragma once
// The catalog view of the admin interface: one row per local item (of every
// account), with the fresh online values first where a refresh read them and
// the local ones otherwise, and the counters. A refresh reads the account's
// on-sale list once and hands the very rows to the merge (online_items.h),
// with whether the read was whole; a failed read only adds a note.
//
// Threads: any thread, without the GIL (the provider, the gateway and the
// configuration store are called); no lock of its own.
#include <string>

#include "base/json.h"
#include "lister/lister.h"

namespace sh::lister {

// CatalogView.
Json catalog(Lister&, const std::string& account_id, const Json& limit, bool refresh);

}  // namespace sh::lister
