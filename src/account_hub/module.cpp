// app.account_hub: the account manager - one hub owning every account slot.
#include <pybind11/pybind11.h>

#include "account_hub/account_hub.h"
#include "account_hub/bindings.h"
#include "py/error_table.h"
#include "py/exit_hook.h"

namespace pb = pybind11;

PYBIND11_MODULE(account_hub, m) {
    sh::py::ModuleDocs docs(
        m,
        "The account manager: one hub owning every seller account's slot (its live client, shipper and runtime state), "
        "their start and stop, cookie write-back and the merge of duplicate slots.");

    // Contexts hand out the clients and shippers of these modules.
    pb::module_::import("app.live_link");
    // Importing a module runs its init, which registers its bound types with pybind11. Without
    // that, a client or shipper handed to Python would fail to convert. A failing import throws
    // and ends this module's load too.
    pb::module_::import("app.shipper");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<sh::hub::MissingKeyError>(PyExc_KeyError);
    sh::py::translate_error<sh::hub::SlotGoneError>(PyExc_LookupError);

    sh::hub::bind_issue(m, docs);
    // The context class is registered before the hub's methods are bound, because pybind11 writes
    // type names into a signature when the method is defined. A type not yet registered would
    // appear there under its C++ name.
    sh::hub::ContextClass context(
        m, "AccountContext",
        docs.cls(
            "One account's slot: its live client, shipper and runtime state. Built by the hub, never by the host."));
    sh::hub::bind_context(context, docs);
    sh::hub::HubClass hub(m, "AccountHub",
                          docs.cls("The account manager: every account slot, built from the host's configuration "
                                   "store. Thread-safe; callable from any thread."));
    sh::hub::bind_hub(hub, docs);
}
