#pragma once
// What the desk needs of the account manager, reached through the host's own
// objects (the hub handed to the desk, its account contexts): the binding
// implements these over the Python objects, so the desk includes nothing of
// account_hub.
//
// Threads: called on the worker "verify-desk" and on host threads, without
// the GIL and without any lock of the desk held. Failures throw the host's
// exception as a host::HostError; host::shown_error gives its own text.
#include <functional>
#include <memory>
#include <string>

namespace sh::desk {

// One live account context; every read asks the context anew.
class DeskAccount {
public:
    virtual ~DeskAccount() = default;
    virtual std::string account_id() = 0;
    virtual std::string name() = 0;
    // The stored cookie in text form; "" when the context has none.
    virtual std::string cookie() = 0;
    // The client's display label when the client offers one, else the name.
    virtual std::string label() = 0;
    // The client's marketplace user id (myid); "" without a client.
    virtual std::string client_user_id() = 0;
};

class DeskHub {
public:
    virtual ~DeskHub() = default;
    // The account's live context, or null when the hub has none.
    virtual std::shared_ptr<DeskAccount> get_account(const std::string& account_id) = 0;
    // hub.update_cookie(account_id, cookie, name=name); its result is not used.
    virtual void update_cookie(const std::string& account_id, const std::string& cookie, const std::string& name) = 0;
    // The "user_id" of the configuration entry with this id, "" when none.
    virtual std::string entry_user_id(const std::string& account_id) = 0;
};

// One account lookup bound to the id as its caller gave it (the host's own
// object, which may be no text at all).
using DeskLookup = std::function<std::shared_ptr<DeskAccount>()>;

}  // namespace sh::desk
