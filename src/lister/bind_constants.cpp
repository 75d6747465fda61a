#include "lister/bindings.h"
#include "lister/lister_constants.h"
#include "lister/listing_config.h"
#include "py/host_text_py.h"
#include "py/json_py.h"

namespace pb = pybind11;

namespace sh::lister {

namespace {

template <size_t N>
pb::list text_list(const std::array<std::string_view, N>& texts) {
    pb::list out;
    for (std::string_view t : texts) out.append(py::py_text(t));
    return out;
}

}  // namespace

void bind_constants(pb::module_& m, ListerClass& cls) {
    pb::object compile = pb::module_::import("re").attr("compile");

    m.attr("DELIVERY_MODES") = text_list(DELIVERY_MODES);
    pb::dict stuff;
    for (const auto& [label, code] : STUFF_STATUS) stuff[py::py_text(label)] = code;
    m.attr("STUFF_STATUS") = stuff;
    m.attr("PUBLISH_SCENE") = py::py_text(PUBLISH_SCENE);
    m.attr("PUBLISH_UNIQUE_CODE") = py::py_text(PUBLISH_UNIQUE_CODE);
    m.attr("DEFAULT_LISTING") = py::to_py(default_listing());
    m.attr("TASK_STATUS") = text_list(TASK_STATUS);
    m.attr("ITEM_STATUS") = text_list(ITEM_STATUS);
    m.attr("DEFAULT_SERVICE_STOCK") = DEFAULT_SERVICE_STOCK;
    m.attr("_ID_KEY_RE") = compile(py::py_text(ID_KEY_PATTERN));
    m.attr("_ID_BARE_RE") = compile(py::py_text(ID_BARE_PATTERN));
    m.attr("_lister") = pb::none();
    m.def("_now", [] { return now(); });

    cls.attr("_DESC_KEYS") = text_list(DESC_KEYS);
    cls.attr("_HTML_TAG") = compile(py::py_text(HTML_TAG_PATTERN));
    cls.attr("_WS") = compile(py::py_text(WS_PATTERN));
    cls.attr("_MULTI_STOCK_ERR") = py::py_text(MULTI_STOCK_ERR);
}

}  // namespace sh::lister
