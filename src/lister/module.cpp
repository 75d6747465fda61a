// app.lister: the listing engine of the process.
#include <pybind11/pybind11.h>

#include "base/lenient.h"
#include "lister/bindings.h"
#include "lister/local_item.h"
#include "py/base_dir_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/notifier_py.h"
#include "py/repr_py.h"

namespace pb = pybind11;

PYBIND11_MODULE(lister, m) {
    sh::py::ModuleDocs docs(
        m,
        "The listing engine: the listing configuration, the local item list, templates, pictures, categories and "
        "publish payloads, the task queue with its worker thread (publish, copy, take-down, re-price) and the "
        "online catalog of every account. Every Lister method may be called from any host thread.");

    // The clients the provider hands over are app.market_apis objects, and the
    // description search runs item_plans' core: both modules first.
    pb::module_::import("app.market_apis");
    pb::module_::import("app.item_plans");
    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::install_py_base_dir();  // the pictures' folder lies under the host's base directory
    sh::py::translate_error<sh::lister::NotARecordError>(PyExc_AttributeError);
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);

    sh::py::install_py_notifier();  // the task run's notices and the missing-rule reminder
    pb::class_<sh::ship_book::PublishedItemsSource, std::shared_ptr<sh::ship_book::PublishedItemsSource>>(
        m, "_PublishedItemsSource");
    // Registered before the class constants, and described at its place in
    // the stub, after init_lister and get_lister (bind_lister).
    sh::lister::ListerClass cls(m, "Lister");
    sh::lister::bind_constants(m, cls, docs);
    sh::py::bind_notifier_module(m, docs);
    sh::lister::bind_item_ids(m, docs);
    sh::lister::bind_instance(m, docs);
    sh::lister::bind_lister(m, cls, docs);
    sh::lister::bind_status(m, cls, docs);
    sh::lister::bind_items(m, cls, docs);
    sh::lister::bind_templates(m, cls, docs);
    sh::lister::bind_images(m, cls, docs);
    sh::lister::bind_category(m, cls, docs);
    sh::lister::bind_payload(m, cls, docs);
    sh::lister::bind_online(m, cls, docs);
    sh::lister::bind_previews(m, cls, docs);
    sh::lister::bind_tasks(m, cls, docs);
    sh::lister::bind_submit(m, cls, docs);
    sh::py::bind_status_repr(
        cls, {"enabled", "dry_run", "tasks", "alive"},
        docs.fn("(self) -> str", "Names the switches, the task count and whether the worker runs."));
}
