// Listing templates: the number readings, the normalisation, the saved list
// and the check before publishing.
#include "lister/bind_payload_dicts.h"
#include "lister/bindings.h"
#include "lister/template_numbers.h"
#include "lister/templates.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/record_view_py.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

void bind_templates(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    // Runs at module load, before Python can call any of the functions bound below.
    prepare_payload_dicts();
    cls.def_static(
        "_f", [](pb::object v, double d) { return template_float(py::from_py(v), d); }, "v"_a, "d"_a = 0.0);
    cls.def_static(
        "_i", [](pb::object v, std::int64_t d) { return py::to_py(template_int(py::from_py(v), d)); }, "v"_a,
        "d"_a = 0);
    // Takes the Python object directly and keeps the GIL throughout, with no detour through a Json
    // value.
    cls.def_static(
        "_normalize_template", [](pb::object t) { return template_dict(t); }, "t"_a);
    // The configuration is read inside the released section too, so a slow store does not hold up
    // other Python threads.
    cls.def(
        "templates", [](const Lister& l) { return py::to_py(py::without_gil([&] { return templates_of(l.cfg()); })); },
        docs.fn("(self) -> list[app._records.ListingTemplate]", "The listing templates, normalised."));
    cls.def(
        "save_templates",
        [](Lister& l, pb::object templates) {
            // Read completely before the GIL is released; the list returned is the one
            // save_templates gives back, not the caller's.
            Json list = py::from_py(templates);
            return py::to_py(py::without_gil([&] { return save_templates(*l.config(), list); }));
        },
        "templates"_a,
        docs.fn("(self, templates: Sequence[Mapping[str, Any]]) -> list[app._records.ListingTemplate]",
                "Writes the whole template list and returns what was written."));
    cls.def(
        "validate_template",
        [](const Lister&, pb::object tpl) -> pb::object {
            std::optional<std::string> error;
            // The record is viewed in place, so the GIL stays held and the view must not outlive
            // the callback. The verdict leaves through the captured optional, whose text is its
            // own copy; left empty, it becomes None.
            py::view_record(tpl.ptr(), template_names(), [&](const RecordView& t) { error = validate_template(t); });
            return error ? py::py_text(*error) : pb::object(pb::none());
        },
        "tpl"_a,
        docs.fn("(self, tpl: Mapping[str, Any]) -> str | None",
                "None when the template may be published, else the first failed check's text."));
}

}  // namespace sh::lister
