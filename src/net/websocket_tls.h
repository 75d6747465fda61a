#pragma once
// The TLS settings of WebSocket connections: peers are verified against the
// system's trust store plus, when STALLHAND_EXTRA_CA_FILE names one, an extra
// CA file (tests trust their loopback fakes this way); TLS 1.2 at least.
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace sh::net {

// Nullptr with `error` set when the trust store or the extra CA file cannot
// be loaded: a connection then fails rather than going out unverified.
std::unique_ptr<boost::asio::ssl::context> make_verified_tls_context(std::string* error);

}  // namespace sh::net
