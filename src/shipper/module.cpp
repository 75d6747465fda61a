// app.shipper: the automatic-shipping object of one account.
#include <pybind11/pybind11.h>

#include "py/api_table.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "shipper/bindings.h"
#include "shipper/ship_config.h"
#include "shipper/ship_plan.h"

namespace pb = pybind11;

PYBIND11_MODULE(shipper, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "Automatic shipping: trade reminders, de-duplication, identification, delivery content, the review "
              "hand-off and the platform's shipping confirmation.";

    // MarketApis objects cross this module (the lister's pairs, _apis_now),
    // and the card stock's errors come out of the delivery content: both
    // modules first, whatever the host imported before.
    pb::module_::import("app.market_apis");
    pb::module_::import("app.cardpool");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_notifier();
    // A setting of the wrong kind is the host's TypeError, any other
    // unreadable number its ValueError (std::invalid_argument).
    sh::py::translate_error<sh::ship::ConfigTypeError>(PyExc_TypeError);
    sh::py::translate_error<sh::ship::AttributeError>(PyExc_AttributeError);

    sh::ship::bind_constants(m);
    sh::ship::bind_neighbours(m);

    // The port the live client takes a receiver by: registered here, beside
    // the one class that implements it, so a client handed a Shipper calls
    // its core object directly.
    pb::class_<sh::ports::OrderReceiver, std::shared_ptr<sh::ports::OrderReceiver>>(
        m, "_OrderReceiver", "What the live client hands its trade reminders to.");
    sh::ship::ShipperClass cls(m, "Shipper", pb::multiple_inheritance());
    sh::ship::bind_shipper(cls);
    sh::ship::bind_events(cls);
    sh::ship::bind_identify(cls);
    sh::ship::bind_delivery(cls);
    sh::ship::bind_platform(cls);
}
