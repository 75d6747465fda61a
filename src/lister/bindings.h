#pragma once
// The parts of app.lister, one bind_* file each; module.cpp calls them in
// this order. Thread rule: at module load, GIL held.
#include <pybind11/pybind11.h>

#include <memory>

#include "lister/lister.h"

namespace sh::lister {

// The engine is also the shipping ledger's source of recent publish results.
using ListerClass = pybind11::class_<Lister, ship_book::PublishedItemsSource, std::shared_ptr<Lister>>;

void bind_constants(pybind11::module_& m, ListerClass& cls);  // module and class constants, _now
void bind_lister(pybind11::module_& m, ListerClass& cls);     // construction, attributes, config, provider
void bind_items(pybind11::module_& m, ListerClass& cls);      // the local item list, ids, descriptions
void bind_templates(pybind11::module_& m, ListerClass& cls);  // listing templates
void bind_images(pybind11::module_& m, ListerClass& cls);     // pictures: folder, resolution, upload
void bind_category(pybind11::module_& m, ListerClass& cls);   // category recognition
void bind_payload(pybind11::module_& m, ListerClass& cls);    // amounts, publish address, payload
void bind_status(pybind11::module_& m, ListerClass& cls);     // the listing page's status
void bind_online(pybind11::module_& m, ListerClass& cls);     // copy source, on-sale list and merge, descriptions, catalog
void bind_previews(pybind11::module_& m, ListerClass& cls);   // recognition, address and payload previews
void bind_tasks(pybind11::module_& m, ListerClass& cls);      // task table, worker, run, executors, hook
void bind_submit(pybind11::module_& m, ListerClass& cls);     // init_lister, get_lister, the submissions

}  // namespace sh::lister
