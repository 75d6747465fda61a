#pragma once
// The parts of app.lister, one bind_* file each (bind_item_ids with
// bind_items, bind_instance with bind_submit); module.cpp calls them in this
// order, which is the order of the stub. Each public name is described where
// it is defined (py/module_docs.h). Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "lister/lister.h"
#include "py/module_docs.h"

namespace sh::lister {

// The engine is also the shipping ledger's source of recent publish results.
using ListerClass = pybind11::class_<Lister, ship_book::PublishedItemsSource, std::shared_ptr<Lister>>;

// module and class constants, _now
void bind_constants(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// parse_item_id, split_item_ids
void bind_item_ids(pybind11::module_& m, py::ModuleDocs& docs);
// init_lister, get_lister
void bind_instance(pybind11::module_& m, py::ModuleDocs& docs);
// construction, attributes, config, provider
void bind_lister(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// the listing page's status
void bind_status(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// the local item list, descriptions
void bind_items(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// listing templates
void bind_templates(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// pictures: folder, resolution, upload
void bind_images(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// category recognition
void bind_category(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// amounts, publish address, payload
void bind_payload(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// copy source, on-sale list and merge, descriptions, catalog
void bind_online(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// recognition, address and payload previews
void bind_previews(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// task table, worker, run, executors, hook
void bind_tasks(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);
// the submissions
void bind_submit(pybind11::module_& m, ListerClass& cls, py::ModuleDocs& docs);

}  // namespace sh::lister
