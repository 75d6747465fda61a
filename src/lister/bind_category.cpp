// Category recognition: the cached recognition call and the completion of a
// template's category ids.
#include "lister/bindings.h"
#include "lister/category.h"
#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// Hands back shared ownership, which the callers below keep in a local for as long as the native
// call runs.
std::shared_ptr<market::MarketApis> client_of(const pb::object& apis) { return market::client_arg(apis, "apis"); }

}  // namespace

// Both methods work in the same order: Python arguments are turned into C++ values while the GIL
// is held, the native call runs without it, and the result is turned back once it is held again.
// Touching a Python object inside the released section would break this.
void bind_category(pb::module_&, ListerClass& cls, py::ModuleDocs& docs) {
    cls.def(
        "recommend_category",
        [](Lister& l, pb::object title, pb::object image_infos, pb::object account_id, pb::object apis) {
            Json t = py::from_py(title), infos = py::from_py(image_infos);
            const std::string account = py::opt_text(account_id);
            // The native function receives only a raw pointer, so this local has to outlive the
            // call to keep the client alive.
            auto client = client_of(apis);
            // The conversion to Python sits outside the lambda because building Python objects
            // needs the GIL.
            return py::to_py(py::without_gil([&] { return recommend_category(l, t, infos, account, client.get()); }));
        },
        "title"_a, "image_infos"_a, "account_id"_a = "", "apis"_a = pb::none(),
        docs.fn("(self, title: str, image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: "
                "app.market_apis.MarketApis | None = None) -> dict[str, Any]",
                "The marketplace's category guess for a title and pictures (cached per account), or {\"error\"}."));
    cls.def(
        "ensure_category",
        [](Lister& l, pb::object tpl, pb::object image_infos, pb::object account_id, pb::object apis) {
            // The template is converted into a separate Json value, so ids filled in by the native
            // call do not appear in the caller's dict; they are found in the returned one.
            Json t = py::from_py(tpl), infos = py::from_py(image_infos);
            const std::string account = py::opt_text(account_id);
            auto client = client_of(apis);
            return py::to_py(py::without_gil([&] { return ensure_category(l, t, infos, account, client.get()); }));
        },
        "tpl"_a, "image_infos"_a, "account_id"_a = "", "apis"_a = pb::none(),
        docs.fn("(self, tpl: dict[str, Any], image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: "
                "app.market_apis.MarketApis | None = None) -> dict[str, Any]",
                "The template's own category when it has one, else the recogniser's."));
}

}  // namespace sh::lister
