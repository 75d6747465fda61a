// The listing page's status record.
#include "lister/bindings.h"
#include "lister/status.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;

namespace sh::lister {

// The status is computed with the GIL released and comes back as a C++ value. to_py wraps the
// finished without_gil call, so the Python dict is built only once the GIL is held again.
void bind_status(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    cls.def(
        "status", [](const Lister& l) { return py::to_py(py::without_gil([&] { return lister_status(l); })); },
        docs.fn("(self) -> app._records.ListerStatus",
                "{\"enabled\", \"dry_run\", \"templates\", \"tasks\", \"queued\", \"running\", \"ok\", \"fail\", "
                "\"alive\", \"delivery_modes\", \"stuff_status\", \"defaults\"}; when the store cannot be read, from "
                "the defaults (the engine switched off)."));
}

}  // namespace sh::lister
