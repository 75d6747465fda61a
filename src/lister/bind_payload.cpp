// The publish payload: amounts in cents, the account's publish address and
// the assembly of the payload.
#include "lister/bind_payload_dicts.h"
#include "lister/bindings.h"
#include "lister/payload.h"
#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;

namespace sh::lister {

namespace {

// Returns shared ownership on purpose: callers pass the raw pointer into code running without the
// GIL, and their local shared_ptr keeps the client alive until that call ends.
std::shared_ptr<market::MarketApis> client_of(const pb::object& apis) { return market::client_arg(apis, "apis"); }

}  // namespace

void bind_payload(pb::module_& m, ListerClass& cls, py::ModuleDocs& docs) {
    // A function of the module, not of the class, and the GIL stays held: it only converts a
    // value.
    m.def(
        "_to_cent", [](pb::object v) { return to_cent(py::from_py(v)); }, "v"_a);
    cls.def(
        "get_location",
        [](Lister& l, pb::object account_id, pb::object apis) {
            const std::string account = py::opt_text(account_id);
            auto client = client_of(apis);
            return py::to_py(py::without_gil([&] { return get_location(l, account, client.get()); }));
        },
        "account_id"_a = "", "apis"_a = pb::none(),
        docs.fn("(self, account_id: str = '', apis: app.market_apis.MarketApis | None = None) -> dict[str, Any]",
                "The account's default publish address (cached per account), or {\"error\"}."));
    cls.def(
        "build_payload",
        [](Lister& l, pb::object tpl, pb::object apis, pb::object account_id, pb::object image_infos,
           pb::object cat_info, pb::object location) -> pb::object {
            const std::string account = py::opt_text(account_id);
            auto client = client_of(apis);
            // with the pictures at hand the host's records are read where they lie, unless a fetch is needed
            std::optional<Json> settings;
            // Without pictures the in-place attempt is skipped and settings stays empty. An empty
            // list is not None, so it does take this way.
            if (!image_infos.is_none()) {
                // Only the settings read runs without the GIL; payload_in_place below reads Python
                // dicts and needs it back.
                settings = py::without_gil([&] { return payload_settings(*l.config()); });
                if (auto built = payload_in_place(*settings, tpl, image_infos, cat_info, location))
                    return std::move(*built);
            }
            // Reached when no pictures were given or the in-place build returned nothing. The
            // host's records are converted to Json here because build_payload runs without the GIL
            // and may not read them where they lie.
            Json t = py::from_py(tpl);
            PayloadInputs in{py::from_py(image_infos), py::from_py(cat_info), py::from_py(location)};
            // Settings already read are handed on, so both attempts of one call work from the same
            // values; null tells build_payload that none were read. The pointer refers to a local
            // that outlives the call.
            return py::to_py(py::without_gil(
                [&] { return build_payload(l, t, client.get(), account, in, settings ? &*settings : nullptr); }));
        },
        "tpl"_a, "apis"_a = pb::none(), "account_id"_a = "", "image_infos"_a = pb::none(), "cat_info"_a = pb::none(),
        "location"_a = pb::none(),
        docs.fn("(self, tpl: Mapping[str, Any], apis: app.market_apis.MarketApis | None = None, account_id: str = '', "
                "image_infos: Sequence[dict[str, Any]] | None = None, cat_info: dict[str, Any] | None = None, "
                "location: app._records.Location | None = None) -> app._records.PublishPayload",
                "The publish payload of a template for one account, or {\"error\": text}."));
}

}  // namespace sh::lister
