// A template's pictures: the images folder, one reference's resolution and
// the batch upload through the account's client.
#include "lister/bindings.h"
#include "lister/images.h"
#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

// Arguments become C++ values while the GIL is held, the work runs without it, and the result is
// converted once it is held again.
void bind_images(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    cls.def("_images_dir", [](const Lister&) { return py::without_gil([] { return images_dir(); }); });
    cls.def(
        "_resolve_image",
        [](const Lister&, pb::object ref) {
            // Copied out first: the Python object must not be touched inside without_gil.
            const std::string text = py::text_if_true(ref);
            return py::without_gil([&] { return resolve_image(text); });
        },
        "ref"_a);
    cls.def(
        "upload_images",
        [](const Lister&, pb::object images, pb::object apis) {
            Json list = py::from_py(images);
            // This shared pointer keeps the client alive for the whole upload, which gets only a
            // raw pointer and runs while other Python threads may drop their references.
            const std::shared_ptr<market::MarketApis> client = market::client_arg(apis, "apis");
            return py::to_py(py::without_gil([&] { return upload_images(list, client.get()); }));
        },
        "images"_a, "apis"_a = pb::none(),
        docs.fn("(self, images: Sequence[str], apis: app.market_apis.MarketApis | None = None) -> dict[str, Any]",
                "Uploads a template's pictures: {\"infos\": [image info], \"errors\": [text]}."));
}

}  // namespace sh::lister
