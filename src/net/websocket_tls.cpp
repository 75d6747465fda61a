/*
 * Builds the client TLS context, returning it only once the trust store and any configured extra
 * CA file have loaded.
 */
#include "net/websocket_tls.h"

#include <openssl/ssl.h>

#include "base/settings.h"

namespace sh::net {

std::unique_ptr<boost::asio::ssl::context> make_verified_tls_context(std::string* error) {
    namespace ssl = boost::asio::ssl;
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) {
        if (error) *error = "cannot load the system trust store: " + ec.message();
        return nullptr;
    }
    const std::string extra = setting("STALLHAND_EXTRA_CA_FILE", "");
    if (!extra.empty()) {
        // This adds to the system's authorities rather than replacing them, so public certificates
        // still verify when an extra file is set.
        ctx->load_verify_file(extra, ec);
        if (ec) {
            if (error) *error = "cannot load the extra CA file " + extra + ": " + ec.message();
            return nullptr;
        }
    }
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    // Without this the handshake would accept a certificate that no loaded authority vouches for.
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
}

}  // namespace sh::net
