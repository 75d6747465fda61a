// app.market_apis: the marketplace API client of one account.
#include <pybind11/pybind11.h>

#include <memory>

#include "base/lenient.h"
#include "market_apis/bindings.h"
#include "market_apis/biz_rejection.h"
#include "market_apis/market_apis.h"
#include "py/args.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/http_session_py.h"
#include "py/json_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"
#include "py/repr_py.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::market::MarketApis;
using sh::py::nogil;
using sh::py::without_gil;

namespace {

// Converts the optional dict while the GIL is still held. None becomes a null Json, and any other
// non-dict raises TypeError before the client is called.
sh::Json extra_arg(const pb::object& extra) {
    if (extra.is_none()) return sh::Json();
    if (!PyDict_Check(extra.ptr())) throw pb::type_error("extra must be a dict or None");
    return sh::py::from_py(extra);
}

// Text arguments are typed str here: pybind11 refuses anything else.
using sh::py::text;

}  // namespace

// Runs when the module is imported, and the order counts: the error table, the exception classes
// and HttpSession are in place before the class whose methods raise or return them, and MarketApis
// is declared before further operations are bound to it.
PYBIND11_MODULE(market_apis, m) {
    sh::py::ModuleDocs docs(
        m,
        "The marketplace API client of one account: signed gateway calls, the login check and the IM access token, "
        "and the business operations (items, orders, shipping confirmation, reviews, images, categories, listings, "
        "the online catalog, the conversation list).\n\n"
        "Every operation blocks on the network with the GIL released, so it may be called from any thread.");

    // The names this module takes from proto_utils, bound when it loads.
    pb::module_ proto = pb::module_::import("app.proto_utils");
    // If app.proto_utils cannot be imported, the import of this module has already failed by now,
    // so neither name is ever left half bound.
    docs.reexport(proto, "generate_sign");
    docs.reexport(proto, "trans_cookies");

    sh::py::install_error_table();
    // Without this line a lenient reader's own TypeError would not reach Python as the builtin one
    // that callers catch.
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);
    sh::py::install_exit_hook();
    docs.add_class("CookieInvalidError", sh::py::cookie_invalid_error_class());
    docs.add_class("RiskControlError", sh::py::risk_control_error_class());
    sh::py::bind_http_session(m, docs);

    // The settings are read once, at import. The three address constants below are copies made
    // from that reading, so a later settings change does not alter them.
    const sh::market::MarketEndpoints endpoints = sh::market::MarketEndpoints::from_settings();
    docs.value(m, "MTOP_HOST", "str", "The base address of the marketplace's signed H5 gateway.") = endpoints.mtop_host;
    docs.value(m, "TOKEN_URL", "str", "The address of the IM access-token request.") = endpoints.token_url();
    docs.value(m, "HAS_LOGIN_URL", "str", "The address of the passport's login check.") = endpoints.has_login_url();
    sh::market::bind_market_values(m, docs);

    // The shared_ptr holder lets Python and C++ own one client together; it lives until the last
    // owner on either side lets go.
    pb::class_<MarketApis, std::shared_ptr<MarketApis>> cls(
        m, "MarketApis",
        docs.cls(
            "The marketplace client of one account, built from the account's cookie string; sends nothing while "
            "it is built.\n\n"
            "Operations return the gateway's data as a dict, or a dict with an \"error\" text on failure; only "
            "get_token raises CookieInvalidError and RiskControlError. Thread-safe; every call releases the GIL."));
    // The cookie text is copied into a std::string first, because no Python object may be touched
    // once the GIL is released. Construction then runs without the GIL, and the returned
    // shared_ptr becomes the object's holder.
    cls.def(pb::init([](const pb::str& cookies_str) {
                const std::string t = text(cookies_str);
                return without_gil([&] { return std::make_shared<MarketApis>(t); });
            }),
            "cookies_str"_a,
            docs.fn("(self, cookies_str: str) -> None",
                    "Builds the client from the account's cookies as one text (\"k=v; k2=v2\")."));

    pb::dict hints;
    // Fills a fresh dict from the C++ table, so a change made to BIZ_ERROR_HINTS in Python leaves
    // that table as it was.
    for (const auto& [code, hint] : sh::market::biz_error_hints()) hints[sh::py::py_text(code)] = sh::py::py_text(hint);
    docs.value(cls, "BIZ_ERROR_HINTS", "dict[str, str]", "Business rejection code -> the hint shown to the seller.") =
        hints;

    // Members that take no arguments are wrapped directly in nogil. Those that take Python values
    // use a lambda instead, since the values must be turned into C++ ones before the GIL goes.
    cls.def_property_readonly(
           "session", &MarketApis::session,
           docs.prop("HttpSession", "The account's HTTP session (owned by the client, never replaced)."))
        .def_property_readonly("cookies_str", nogil(&MarketApis::cookies_str),
                               docs.prop("str", "The cookie string last given, trimmed (a secret: never log it)."))
        .def_property_readonly("user_id", nogil(&MarketApis::user_id),
                               docs.prop("str", "The account's user id (cookie unb), \"\" when absent."))
        .def_property_readonly(
            "user_nick", nogil(&MarketApis::user_nick),
            docs.prop("str", "The account's nickname (cookie tracknick, percent-decoded), \"\" when absent."))
        .def(
            "update_cookies",
            [](MarketApis& api, const pb::str& cookies_str) {
                // Copied out under the GIL; whatever update_cookies then waits for cannot stall
                // other Python threads.
                const std::string t = text(cookies_str);
                without_gil([&] { api.update_cookies(t); });
            },
            "cookies_str"_a,
            docs.fn("(self, cookies_str: str) -> None",
                    "Replaces the account's login cookies in the jar; sends nothing."))
        .def(
            "_mtop_params",
            [](const MarketApis& api, const pb::str& api_name, const pb::str& data_val, const pb::str& version,
               const pb::str& spm_cnt, const pb::object& extra) {
                // Comes first so that a wrong type for extra raises TypeError and mtop_params
                // never runs.
                const sh::Json extra_json = extra_arg(extra);
                const std::string a = text(api_name), d = text(data_val), v = text(version), s = text(spm_cnt);
                // The inner call finishes first: mtop_params builds its Json without the GIL, and
                // to_py runs after without_gil has returned, when Python objects may be created
                // again. Moving to_py inside the lambda would create them without the lock.
                return sh::py::to_py(without_gil([&] { return api.mtop_params(a, d, v, s, extra_json); }));
            },
            "api"_a, "data_val"_a, "version"_a = "1.0", "spm_cnt"_a = "", "extra"_a = pb::none())
        .def(
            "_mtop_call",
            [](MarketApis& api, const pb::str& url, const pb::str& api_name, const pb::str& data_val,
               std::int64_t retry, std::int64_t max_retry, const pb::str& version, const pb::str& spm_cnt,
               const pb::object& extra) {
                // No Resend argument is passed on in this binding, so the default declared by
                // mtop_call decides about repeats. Operations that must not arrive twice, such as
                // confirm_shipping, go through call_gateway with Resend::only_unsent instead.
                const sh::Json extra_json = extra_arg(extra);
                const std::string u = text(url), a = text(api_name), d = text(data_val), v = text(version),
                                  s = text(spm_cnt);
                // As in _mtop_params, only the conversion of the answer needs the GIL; the network
                // wait and the retries run without it.
                return sh::py::to_py(
                    without_gil([&] { return api.mtop_call(u, a, d, retry, max_retry, v, s, extra_json); }));
            },
            "url"_a, "api"_a, "data_val"_a, "retry"_a = 0, "max_retry"_a = 2, "version"_a = "1.0", "spm_cnt"_a = "",
            "extra"_a = pb::none())
        .def_static(
            "_check_risk",
            [](const pb::str& ret_value) {
                // Nothing is returned to Python, so a caller learns of a risk only through the
                // exception that check_risk throws.
                const std::string t = text(ret_value);
                without_gil([&] { MarketApis::check_risk(t); });
            },
            "ret_value"_a)
        .def("_handle_token_expired", nogil(&MarketApis::handle_token_expired))
        .def("has_login", nogil(&MarketApis::has_login),
             docs.fn("(self) -> bool", "Sends the passport's login check; True when the login is alive. Never raises."))
        .def(
            "get_token",
            [](MarketApis& api, const pb::str& device_id, std::int64_t retry) {
                // CookieInvalidError and RiskControlError leave this call as exceptions, whereas
                // the operations in market_ops.cpp catch the same two and return an error record.
                // A caller of get_token therefore needs its own handling for both.
                const std::string id = text(device_id);
                return without_gil([&] { return api.get_token(id, retry); });
            },
            "device_id"_a, "retry"_a = 0,
            docs.fn("(self, device_id: str, retry: int = 0) -> str",
                    "The IM access token for device_id (non-empty). Raises CookieInvalidError or RiskControlError."));

    // Adds the business operations to the same Python class, so it needs cls as registered above.
    sh::market::bind_market_ops(cls, docs);
    sh::py::bind_repr<MarketApis>(
        cls,
        [](const MarketApis& api) {
            // Reads just the id and the nickname; adding cookies_str here would put the login
            // secret into each log line that prints a client.
            return "user_id=" + sh::py::repr_text(api.user_id()) + " user_nick=" + sh::py::repr_text(api.user_nick());
        },
        docs.fn("(self) -> str", "Names the account (user id, nickname); never a cookie."));
}
