// app.shipper: the automatic-shipping object of one account.
#include <pybind11/pybind11.h>

#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "py/repr_py.h"
#include "shipper/bindings.h"
#include "shipper/ship_config.h"
#include "shipper/ship_plan.h"

namespace pb = pybind11;

PYBIND11_MODULE(shipper, m) {
    sh::py::ModuleDocs docs(
        m,
        "Automatic shipping of one account: trade reminders from the live client, de-duplication, identifying the "
        "item, the delivery content (texts, pictures, card keys, links, combos), the review hand-off and the "
        "platform's shipping confirmation with its deferred retries.");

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

    sh::ship::bind_constants(m, docs);
    sh::ship::bind_neighbours(m);

    // The port the live client takes a receiver by: registered here, beside
    // the one class that implements it, so a client handed a Shipper calls
    // its core object directly.
    pb::class_<sh::ports::OrderReceiver, std::shared_ptr<sh::ports::OrderReceiver>>(
        m, "_OrderReceiver", "What the live client hands its trade reminders to.");
    sh::ship::ShipperClass cls(m, "Shipper", pb::multiple_inheritance(),
                               docs.cls("The automatic shipper of one account. The live client calls on_order_event "
                                        "on its connection thread; the other methods may be called from any thread."));
    sh::ship::bind_shipper(cls, docs);
    sh::ship::bind_events(cls, docs);
    sh::ship::bind_identify(cls);
    sh::ship::bind_delivery(cls, docs);
    sh::ship::bind_platform(cls);
    sh::py::bind_repr<sh::ship::Shipper>(
        cls,
        [](const sh::ship::Shipper& s) {
            return "account_id=" + sh::py::repr_text(s.account_id()) + " label=" + sh::py::repr_text(s.label());
        },
        docs.fn("(self) -> str", "Names the account (id and label)."));
}
