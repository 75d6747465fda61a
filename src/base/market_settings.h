#pragma once
// The marketplace's addresses and application key as deployment settings,
// defined once for every deliverable that talks to the marketplace (the API
// client, the protocol utilities, the QR login). Tests point them at loopback
// fakes. Read anew on every call, except where a caller keeps its copy.
//
// Threads: any thread.
#include <string>
#include <vector>

namespace sh::market_settings {

// STALLHAND_MTOP_BASE: the H5 gateway, scheme://host[:port], no trailing "/".
std::string mtop_base();
// STALLHAND_PASSPORT_BASE: the passport (login) service, same form.
std::string passport_base();
// STALLHAND_APP_KEY: the one application key every gateway request is signed with.
std::string app_key();
// STALLHAND_WEB_ORIGIN: the marketplace's web site, scheme://host[:port], no trailing "/".
std::string web_origin();
// STALLHAND_COOKIE_DOMAIN: the marketplace's cookie domain, with its leading dot.
std::string cookie_domain();
// STALLHAND_PARENT_COOKIE_DOMAIN: the parent platform's cookie domain, same form.
std::string parent_cookie_domain();
// STALLHAND_COOKIE_SUFFIXES: the registrable domains whose cookies make up a
// login (the marketplace's, its parent platform's, the platform group's),
// lower case, without a leading dot, separated by ","; in that order.
std::vector<std::string> cookie_suffixes();

}  // namespace sh::market_settings
