// Listing templates: the number readings, the normalisation, the saved list
// and the check before publishing.
#include "lister/bindings.h"
#include "lister/template_numbers.h"
#include "lister/templates.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

void bind_templates(pb::module_&, ListerClass& cls) {
    cls.def_static(
        "_f", [](pb::object v, double d) { return template_float(py::from_py(v), d); }, "v"_a, "d"_a = 0.0);
    cls.def_static(
        "_i", [](pb::object v, std::int64_t d) { return template_int(py::from_py(v), d); }, "v"_a, "d"_a = 0);
    cls.def_static(
        "_normalize_template", [](pb::object t) { return py::to_py(normalize_template(py::from_py(t))); }, "t"_a);
    cls.def("templates", [](const Lister& l) {
        return py::to_py(py::without_gil([&] { return templates_of(l.cfg()); }));
    });
    cls.def(
        "save_templates",
        [](Lister& l, pb::object templates) {
            Json list = py::from_py(templates);
            return py::to_py(py::without_gil([&] { return save_templates(*l.config(), list); }));
        },
        "templates"_a);
    cls.def(
        "validate_template",
        [](const Lister&, pb::object tpl) -> pb::object {
            auto error = validate_template(py::from_py(tpl));
            return error ? py::py_text(*error) : pb::object(pb::none());
        },
        "tpl"_a);
}

}  // namespace sh::lister
