#pragma once
// The host's AI reply agent, one per account, built by the live client on the
// configuration store. The core asks it whether it is enabled, for an answer
// to a buyer's text, and to forget a conversation; what the agent raises
// comes back as AiAgentError (generate_reply) or HostError (the others).
//
// Threads: called from the live client's "ai-reply" pool, several calls at
// once, and from a host thread for the admin tests, never with the GIL held
// or a core lock taken. generate_reply may block for as long as the model
// takes, which is why it never runs on a connection thread. The Python
// adapter takes the GIL for each call alone.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/config_store.h"

namespace sh::host {

// generate_reply raised: the host exception's type name and text, kept apart
// because callers show them ("TimeoutError: x") and log the text alone.
struct AiAgentError : HostError {
    AiAgentError(std::string type, std::string message)
        : HostError(message.empty() ? type : type + ": " + message), type_name(std::move(type)),
          text(std::move(message)) {}
    std::string type_name;
    std::string text;
};

class AiAgent {
public:
    virtual ~AiAgent() = default;
    // Whether the agent may be asked now (the host's truth value).
    virtual bool is_enabled() = 0;
    // The answer for the buyer's text; nullopt when the agent answered None.
    // A text answer is returned unchanged (empty and blank ones included);
    // any other value in its text form. Throws AiAgentError when it raised.
    virtual std::optional<std::string> generate_reply(std::string_view user_id, std::string_view text,
                                                      const Json& item, const Json& ai_ctx) = 0;
    // Forget the conversation of this user.
    virtual void clear_context(std::string_view user_id) = 0;
};

}  // namespace sh::host
