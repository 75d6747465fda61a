#pragma once
// The marketplace's addresses and application key as deployment settings,
// defined once for every deliverable that talks to the marketplace (the API
// client, the protocol utilities, the QR login). Tests point them at loopback
// fakes. Read anew on every call, except where a caller keeps its copy.
//
// Threads: any thread.
#include <string>

namespace sh::market_settings {

// STALLHAND_MTOP_BASE: the H5 gateway, scheme://host[:port], no trailing "/".
std::string mtop_base();
// STALLHAND_PASSPORT_BASE: the passport (login) service, same form.
std::string passport_base();
// STALLHAND_APP_KEY: the one application key every gateway request is signed with.
std::string app_key();

}  // namespace sh::market_settings
