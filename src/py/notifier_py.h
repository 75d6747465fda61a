#pragma once
// The host's notifier module as host::Notifier: every notice is one
// call_host into the module, looked up at the call.
//
// Thread rule: every operation may be called from any core thread without
// the GIL (each takes it for its one call); install_py_notifier and
// bind_notifier_module at module load, GIL held.
#include "host/notifier.h"
#include "py/module_docs.h"

namespace sh::py {

// The host module `notifier`, looked up at every call (not when a module
// loads), so a host that replaces it is heard. Failures throw HostError.
class PyNotifier final : public host::Notifier {
public:
    void notify(const host::Notice& notice) override;
    void item_need_rule(std::string_view label, std::string_view item_id, std::string_view title) override;
    void ship_ok(std::string_view label, std::string_view user_id, std::string_view item_id) override;
    void ship_manual(std::string_view label, std::string_view user_id, std::string_view item_id) override;
    void ship_fail(std::string_view label, std::string_view text) override;
    void ship_hold(std::string_view label, std::string_view user_id, std::string_view item_id,
                   std::string_view text) override;
    void send_now(std::string_view text, std::string_view level) override;
    void reconnect_ok(std::string_view label) override;
    void offline(std::string_view label, std::string_view text) override;
    void cookie_invalid(std::string_view label, std::string_view text) override;
    void risk(std::string_view label, std::string_view text) override;
};

// Installs PyNotifier as the process-wide notifier unless one is installed.
// Called by every module that sends notices.
void install_py_notifier();

// m.notifier_mod: the host's module `notifier` as it stands when m loads,
// None when there is none then (PyNotifier does not read it).
void bind_notifier_module(pybind11::module_& m, ModuleDocs& docs);

}  // namespace sh::py
