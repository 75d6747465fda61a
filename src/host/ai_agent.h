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
        : HostError(message.empty() ? type : type + ": " + message),
          type_name(std::move(type)),
          text(std::move(message)) {}
    std::string type_name;
    std::string text;
};

// What generate_reply gave back. Only a text is an answer; any other value is
// kept in its text form with the host's type name, so a caller can say what
// came instead.
struct AiAnswer {
    enum class Kind { none, text, other };
    Kind kind = Kind::none;
    std::string text;       // the text unchanged (kind text), or the value's text form (kind other)
    std::string type_name;  // the host's type name of a value that is no text (kind other)

    static AiAnswer nothing() { return {}; }
    static AiAnswer of_text(std::string t) { return {Kind::text, std::move(t), {}}; }
    static AiAnswer other(std::string text_form, std::string type) {
        return {Kind::other, std::move(text_form), std::move(type)};
    }
    bool is_text() const { return kind == Kind::text; }
};

class AiAgent {
public:
    virtual ~AiAgent() = default;
    // Whether the agent may be asked now (the host's truth value).
    virtual bool is_enabled() = 0;
    // The answer for the buyer's text: nothing when the agent answered None,
    // a text unchanged (empty and blank ones included), any other value as
    // kind other. Throws AiAgentError when it raised.
    virtual AiAnswer generate_reply(std::string_view user_id, std::string_view text, const Json& item,
                                    const Json& ai_ctx) = 0;
    // Forget the conversation of this user.
    virtual void clear_context(std::string_view user_id) = 0;
};

}  // namespace sh::host
