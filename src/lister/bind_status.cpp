// The listing page's status record.
#include "lister/bindings.h"
#include "lister/status.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;

namespace sh::lister {

void bind_status(pb::module_&, ListerClass& cls) {
    cls.def("status", [](const Lister& l) { return py::to_py(py::without_gil([&] { return lister_status(l); })); });
}

}  // namespace sh::lister
