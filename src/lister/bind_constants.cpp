/*
 * Puts the lister's constants within reach of Python, some on the module and some on the class.
 * The values are converted once, when the binding runs, so Python holds its own lists and dicts,
 * and changing one there leaves the C++ constant as it was.
 */
#include "lister/bindings.h"
#include "lister/lister_constants.h"
#include "lister/listing_config.h"
#include "py/host_text_py.h"
#include "py/json_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

// The array's length is deduced, so one helper serves constants of different sizes, and each call
// builds a new list.
template <size_t N>
pb::list text_list(const std::array<std::string_view, N>& texts) {
    pb::list out;
    for (std::string_view t : texts) out.append(py::py_text(t));
    return out;
}

}  // namespace

void bind_constants(pb::module_& m, ListerClass& cls, py::ModuleDocs& docs) {
    // Patterns are compiled by Python's own re module, so callers get ordinary pattern objects. A
    // pattern it rejects would raise here, while the module is being set up.
    pb::object compile = pb::module_::import("re").attr("compile");

    docs.value(m, "DEFAULT_LISTING", "dict[str, Any]",
               "The listing settings the configuration's listing section is laid over.") = py::to_py(default_listing());
    docs.value(m, "DEFAULT_SERVICE_STOCK", "int", "The stock of a service listing that sets none.") =
        DEFAULT_SERVICE_STOCK;
    docs.value(m, "DELIVERY_MODES", "list[str]", "The delivery modes a template may choose.") =
        text_list(DELIVERY_MODES);
    docs.value(m, "ITEM_STATUS", "list[str]", "The statuses of a local item.") = text_list(ITEM_STATUS);
    pb::dict stuff;
    for (const auto& [label, code] : STUFF_STATUS) stuff[py::py_text(label)] = code;
    docs.value(m, "STUFF_STATUS", "dict[str, int]", "Item condition label -> the marketplace's condition code.") =
        stuff;
    docs.value(m, "PUBLISH_SCENE", "str", "The publish scene sent with every publish payload.") =
        py::py_text(PUBLISH_SCENE);
    docs.value(m, "PUBLISH_UNIQUE_CODE", "str", "The publish form code sent with every publish payload.") =
        py::py_text(PUBLISH_UNIQUE_CODE);
    docs.value(m, "TASK_STATUS", "list[str]", "The states of a listing task.") = text_list(TASK_STATUS);
    // The underscored names are set directly, without going through docs.value as the public ones
    // do.
    m.attr("_ID_KEY_RE") = compile(py::py_text(ID_KEY_PATTERN));
    m.attr("_ID_BARE_RE") = compile(py::py_text(ID_BARE_PATTERN));
    m.attr("_lister") = pb::none();
    // A function and not a value, because the time has to be read at each call.
    m.def("_now", [] { return now(); });

    // Set on the class itself, so they can be read from it without an instance.
    cls.attr("_DESC_KEYS") = text_list(DESC_KEYS);
    cls.attr("_HTML_TAG") = compile(py::py_text(HTML_TAG_PATTERN));
    cls.attr("_WS") = compile(py::py_text(WS_PATTERN));
    cls.attr("_MULTI_STOCK_ERR") = py::py_text(MULTI_STOCK_ERR);
}

}  // namespace sh::lister
