// The template editor's previews: category recognition, the default publish
// address and the payload preview. They reach the marketplace: the GIL is
// released.
#include "lister/bindings.h"
#include "lister/previews.h"
#include "py/args.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

// Each binding takes plain objects and converts them itself, so pybind11 does no type check of its
// own on the arguments beyond their number and names. Conversion has to be finished before
// without_gil starts, and to_py runs only after it returns, with the GIL held again.
void bind_previews(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    cls.def(
        "recognize",
        [](Lister& l, pb::object title, pb::object images, pb::object account_id, pb::object upload) {
            // Converted up front, so the core works on Json values and not on the caller's list,
            // which other Python threads may change while the GIL is released.
            Json t = py::from_py(title), refs = py::from_py(images);
            const std::string account = py::opt_text(account_id);
            const bool up = py::truth(upload);
            return py::to_py(py::without_gil([&] { return recognize(l, t, refs, account, up); }));
        },
        "title"_a, "images"_a, "account_id"_a, "upload"_a = true,
        docs.fn("(self, title: str, images: Sequence[str], account_id: str, upload: bool = True) -> dict[str, Any]",
                "Uploads the pictures and asks for the item's category, or {\"error\"}."));
    cls.def(
        "locate",
        [](Lister& l, pb::object account_id) {
            const std::string account = py::opt_text(account_id);
            // The result crosses back as a C++ value; building the Python dict inside the lambda
            // would touch the interpreter without the GIL.
            return py::to_py(py::without_gil([&] { return locate(l, account); }));
        },
        "account_id"_a,
        docs.fn("(self, account_id: str) -> dict[str, Any]", "The account's default publish address, or {\"error\"}."));
    cls.def(
        "preview_payload",
        [](Lister& l, pb::object tpl, pb::object account_id) {
            // The whole template is converted, not read in place, since preview_payload runs
            // without the GIL.
            Json t = py::from_py(tpl);
            const std::string account = py::opt_text(account_id);
            return py::to_py(py::without_gil([&] { return preview_payload(l, t, account); }));
        },
        "tpl"_a, "account_id"_a = "",
        docs.fn("(self, tpl: Mapping[str, Any], account_id: str = '') -> app._records.PayloadPreview",
                "The publish payload a template would produce, with placeholders for what is not known yet."));
}

}  // namespace sh::lister
