// app.account_hub: the account manager - one hub owning every account slot.
#include <pybind11/pybind11.h>

#include "account_hub/account_hub.h"
#include "account_hub/bindings.h"
#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"

namespace pb = pybind11;

PYBIND11_MODULE(account_hub, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The account manager: account slots, their live clients and shippers, cookie write-back and merge.";

    // Contexts hand out the clients and shippers of these modules.
    pb::module_::import("app.live_link");
    pb::module_::import("app.shipper");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<sh::hub::MissingKeyError>(PyExc_KeyError);
    sh::py::translate_error<sh::hub::SlotGoneError>(PyExc_LookupError);

    sh::hub::bind_issue(m);
    sh::hub::ContextClass context(m, "AccountContext");
    sh::hub::bind_context(context);
    sh::hub::HubClass hub(m, "AccountHub");
    sh::hub::bind_hub(hub);
}
