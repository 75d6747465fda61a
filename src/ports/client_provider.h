#pragma once
// How the core reaches an account's marketplace client: the host's provider,
// asked with an account id (the empty id means the host's default account),
// answers with the client, or none, and the account's display name.
//
// Threads: called from any core thread, several at once, without the GIL and
// without any core lock held (the host's provider may take a while).
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// The client layer (market_apis) stands above ports (it throws the credential
// errors of ports): the port hands the client on by pointer and needs only its
// name.
namespace sh::market {
class MarketApis;
}

namespace sh::ports {

// A refusal's text followed by its reason, when there is one:
// "账号凭证不可用（…）".
inline std::string with_reason(std::string_view text, std::string_view why) {
    return why.empty() ? std::string(text) : std::string(text) + "（" + std::string(why) + "）";
}

struct AccountClient {
    std::shared_ptr<market::MarketApis> apis;  // null: the account has no usable client
    std::string name;                          // display name, may be empty
    // Why there is no client when the provider answered with something of
    // the wrong shape (in the user's words); empty otherwise.
    std::string why;

    // The refusal `text` ("账号凭证不可用") with the reason.
    std::string refusal(std::string_view text) const { return with_reason(text, why); }
};

// The provider answered, but not with (client or None, name): what() says
// what came instead, in the user's words.
struct ProviderAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ClientProvider {
public:
    virtual ~ClientProvider() = default;
    // Throws ProviderAnswerError when the provider answers with something
    // that is not such a pair, another std::exception (whose what() is the
    // failure's own text) when the provider fails.
    virtual AccountClient client_for(std::string_view account_id) = 0;
};

}  // namespace sh::ports
