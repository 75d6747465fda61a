// app.lister: the listing engine of the process.
#include <pybind11/pybind11.h>

#include "lister/bindings.h"
#include "base/lenient.h"
#include "lister/local_item.h"
#include "py/api_table.h"
#include "py/base_dir_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"

namespace pb = pybind11;

PYBIND11_MODULE(lister, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The listing engine: its configuration, account clients and the local item list.";

    // The clients the provider hands over are app.market_apis objects, and the
    // description search runs item_plans' core: both modules first.
    pb::module_::import("app.market_apis");
    pb::module_::import("app.item_plans");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_base_dir();  // the pictures' folder lies under the host's base directory
    sh::py::translate_error<sh::lister::NotARecordError>(PyExc_AttributeError);
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);
    try {
        m.attr("notifier_mod") = pb::module_::import("notifier");
    } catch (pb::error_already_set&) {
        m.attr("notifier_mod") = pb::none();
    }

    sh::py::install_py_notifier();  // the task run's notices and the missing-rule reminder
    pb::class_<sh::ship_book::PublishedItemsSource, std::shared_ptr<sh::ship_book::PublishedItemsSource>>(
        m, "_PublishedItemsSource");
    sh::lister::ListerClass cls(m, "Lister");
    sh::lister::bind_constants(m, cls);
    sh::lister::bind_lister(m, cls);
    sh::lister::bind_items(m, cls);
    sh::lister::bind_templates(m, cls);
    sh::lister::bind_images(m, cls);
    sh::lister::bind_category(m, cls);
    sh::lister::bind_payload(m, cls);
    sh::lister::bind_status(m, cls);
    sh::lister::bind_online(m, cls);
    sh::lister::bind_previews(m, cls);
    sh::lister::bind_tasks(m, cls);
    sh::lister::bind_submit(m, cls);
}
