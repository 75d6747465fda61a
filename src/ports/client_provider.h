#pragma once
// How the core reaches an account's marketplace client: the host's provider,
// asked with an account id (the empty id means the host's default account),
// answers with the client, or none, and the account's display name.
//
// Threads: called from any core thread, several at once, without the GIL and
// without any core lock held (the host's provider may take a while).
#include <memory>
#include <string>
#include <string_view>

// The client layer (market_apis) stands above ports (it throws the credential
// errors of ports): the port hands the client on by pointer and needs only its
// name.
namespace sh::market {
class MarketApis;
}

namespace sh::ports {

struct AccountClient {
    std::shared_ptr<market::MarketApis> apis;  // null: the account has no usable client
    std::string name;                          // display name, may be empty
};

class ClientProvider {
public:
    virtual ~ClientProvider() = default;
    // Throws (a std::exception whose what() is the failure's own text) when
    // the provider fails or answers with something that is not such a pair.
    virtual AccountClient client_for(std::string_view account_id) = 0;
};

}  // namespace sh::ports
