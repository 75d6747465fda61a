// app.market_apis: the marketplace API client of one account.
#include <pybind11/pybind11.h>

#include <memory>

#include "market_apis/biz_rejection.h"
#include "market_apis/market_apis.h"
#include "market_apis/bindings.h"
#include "py/api_table.h"
#include "py/args.h"
#include "base/lenient.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/host_text_py.h"
#include "py/http_session_py.h"
#include "py/json_py.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::market::MarketApis;
using sh::py::nogil;
using sh::py::without_gil;

namespace {

sh::Json extra_arg(const pb::object& extra) {
    if (extra.is_none()) return sh::Json();
    if (!PyDict_Check(extra.ptr())) throw pb::type_error("extra must be a dict or None");
    return sh::py::from_py(extra);
}

// Text arguments are typed str here: pybind11 refuses anything else.
using sh::py::text;

}  // namespace

PYBIND11_MODULE(market_apis, m) {
    const sh::py::ModuleApi module_api(m);
    m.doc() = "The marketplace API client: signed gateway calls, login check, IM token.";

    // The names this module takes from proto_utils, bound when it loads.
    pb::module_ proto = pb::module_::import("app.proto_utils");
    m.attr("generate_sign") = proto.attr("generate_sign");
    m.attr("trans_cookies") = proto.attr("trans_cookies");

    sh::py::install_error_table();
    sh::py::translate_error<sh::lenient::TypeError>(PyExc_TypeError);
    sh::py::install_exit_hook();
    m.attr("CookieInvalidError") = sh::py::cookie_invalid_error_class();
    m.attr("RiskControlError") = sh::py::risk_control_error_class();
    sh::py::bind_http_session(m);

    const sh::market::MarketEndpoints endpoints = sh::market::MarketEndpoints::from_settings();
    m.attr("MTOP_HOST") = endpoints.mtop_host;
    m.attr("TOKEN_URL") = endpoints.token_url();
    m.attr("HAS_LOGIN_URL") = endpoints.has_login_url();

    pb::class_<MarketApis, std::shared_ptr<MarketApis>> cls(m, "MarketApis");
    cls.def(pb::init([](const pb::str& cookies_str) {
                const std::string t = text(cookies_str);
                return without_gil([&] { return std::make_shared<MarketApis>(t); });
            }),
            "cookies_str"_a)
        .def_property_readonly("session", &MarketApis::session)
        .def_property_readonly("cookies_str", nogil(&MarketApis::cookies_str))
        .def_property_readonly("user_id", nogil(&MarketApis::user_id))
        .def_property_readonly("user_nick", nogil(&MarketApis::user_nick))
        .def(
            "update_cookies",
            [](MarketApis& api, const pb::str& cookies_str) {
                const std::string t = text(cookies_str);
                without_gil([&] { api.update_cookies(t); });
            },
            "cookies_str"_a)
        .def(
            "_mtop_params",
            [](const MarketApis& api, const pb::str& api_name, const pb::str& data_val, const pb::str& version,
               const pb::str& spm_cnt, const pb::object& extra) {
                const sh::Json extra_json = extra_arg(extra);
                const std::string a = text(api_name), d = text(data_val), v = text(version),
                                  s = text(spm_cnt);
                return sh::py::to_py(without_gil([&] { return api.mtop_params(a, d, v, s, extra_json); }));
            },
            "api"_a, "data_val"_a, "version"_a = "1.0", "spm_cnt"_a = "", "extra"_a = pb::none())
        .def(
            "_mtop_call",
            [](MarketApis& api, const pb::str& url, const pb::str& api_name, const pb::str& data_val,
               std::int64_t retry, std::int64_t max_retry, const pb::str& version, const pb::str& spm_cnt,
               const pb::object& extra) {
                const sh::Json extra_json = extra_arg(extra);
                const std::string u = text(url), a = text(api_name), d = text(data_val),
                                  v = text(version), s = text(spm_cnt);
                return sh::py::to_py(
                    without_gil([&] { return api.mtop_call(u, a, d, retry, max_retry, v, s, extra_json); }));
            },
            "url"_a, "api"_a, "data_val"_a, "retry"_a = 0, "max_retry"_a = 2, "version"_a = "1.0", "spm_cnt"_a = "",
            "extra"_a = pb::none())
        .def_static(
            "_check_risk",
            [](const pb::str& ret_value) {
                const std::string t = text(ret_value);
                without_gil([&] { MarketApis::check_risk(t); });
            },
            "ret_value"_a)
        .def("_handle_token_expired", nogil(&MarketApis::handle_token_expired))
        .def("has_login", nogil(&MarketApis::has_login))
        .def(
            "get_token",
            [](MarketApis& api, const pb::str& device_id, std::int64_t retry) {
                const std::string id = text(device_id);
                return without_gil([&] { return api.get_token(id, retry); });
            },
            "device_id"_a, "retry"_a = 0);

    pb::dict hints;
    for (const auto& [code, hint] : sh::market::biz_error_hints()) hints[sh::py::py_text(code)] = sh::py::py_text(hint);
    cls.attr("BIZ_ERROR_HINTS") = hints;

    sh::market::bind_market_ops(m, cls);
}
