// app.market_apis: the marketplace API client of one account.
#include <pybind11/pybind11.h>

#include <memory>

#include "market_apis/biz_rejection.h"
#include "market_apis/market_apis.h"
#include "py/credential_errors.h"
#include "py/http_session_py.h"
#include "py/json_py.h"
#include "py/market_ops_py.h"

namespace pb = pybind11;
using namespace pb::literals;
using sh::market::MarketApis;

namespace {

using Release = pb::call_guard<pb::gil_scoped_release>;

sh::Json extra_arg(const pb::object& extra) {
    if (extra.is_none()) return sh::Json();
    if (!PyDict_Check(extra.ptr())) throw pb::type_error("extra must be a dict or None");
    return sh::py::from_py(extra);
}

std::string text_arg(const pb::str& text) { return sh::py::str_utf8(text); }

}  // namespace

PYBIND11_MODULE(market_apis, m) {
    m.doc() = "The marketplace API client: signed gateway calls, login check, IM token.";

    // The names this module takes from proto_utils, bound when it loads.
    pb::module_ proto = pb::module_::import("app.proto_utils");
    m.attr("generate_sign") = proto.attr("generate_sign");
    m.attr("trans_cookies") = proto.attr("trans_cookies");

    sh::py::register_credential_errors(m);
    sh::py::bind_http_session(m);

    const sh::market::MarketEndpoints endpoints = sh::market::MarketEndpoints::from_settings();
    m.attr("MTOP_HOST") = endpoints.mtop_host;
    m.attr("TOKEN_URL") = endpoints.token_url();
    m.attr("HAS_LOGIN_URL") = endpoints.has_login_url();

    pb::class_<MarketApis, std::shared_ptr<MarketApis>> cls(m, "MarketApis");
    cls.def(pb::init([](const pb::str& cookies_str) {
                std::string text = text_arg(cookies_str);
                pb::gil_scoped_release release;
                return std::make_shared<MarketApis>(text);
            }),
            "cookies_str"_a)
        .def_property_readonly("session", &MarketApis::session)
        .def_property_readonly("cookies_str", &MarketApis::cookies_str, Release())
        .def_property_readonly("user_id", &MarketApis::user_id, Release())
        .def_property_readonly("user_nick", &MarketApis::user_nick, Release())
        .def(
            "update_cookies",
            [](MarketApis& api, const pb::str& cookies_str) {
                std::string text = text_arg(cookies_str);
                pb::gil_scoped_release release;
                api.update_cookies(text);
            },
            "cookies_str"_a)
        .def(
            "_mtop_params",
            [](const MarketApis& api, const pb::str& api_name, const pb::str& data_val, const pb::str& version,
               const pb::str& spm_cnt, const pb::object& extra) {
                const sh::Json extra_json = extra_arg(extra);
                const std::string a = text_arg(api_name), d = text_arg(data_val), v = text_arg(version),
                                  s = text_arg(spm_cnt);
                sh::Json frame;
                {
                    pb::gil_scoped_release release;
                    frame = api.mtop_params(a, d, v, s, extra_json);
                }
                return sh::py::to_py(frame);
            },
            "api"_a, "data_val"_a, "version"_a = "1.0", "spm_cnt"_a = "", "extra"_a = pb::none())
        .def(
            "_mtop_call",
            [](MarketApis& api, const pb::str& url, const pb::str& api_name, const pb::str& data_val,
               std::int64_t retry, std::int64_t max_retry, const pb::str& version, const pb::str& spm_cnt,
               const pb::object& extra) {
                const sh::Json extra_json = extra_arg(extra);
                const std::string u = text_arg(url), a = text_arg(api_name), d = text_arg(data_val),
                                  v = text_arg(version), s = text_arg(spm_cnt);
                sh::Json result;
                {
                    pb::gil_scoped_release release;
                    result = api.mtop_call(u, a, d, retry, max_retry, v, s, extra_json);
                }
                return sh::py::to_py(result);
            },
            "url"_a, "api"_a, "data_val"_a, "retry"_a = 0, "max_retry"_a = 2, "version"_a = "1.0", "spm_cnt"_a = "",
            "extra"_a = pb::none())
        .def_static(
            "_check_risk",
            [](const pb::str& ret_value) {
                std::string text = text_arg(ret_value);
                pb::gil_scoped_release release;
                MarketApis::check_risk(text);
            },
            "ret_value"_a)
        .def("_handle_token_expired", &MarketApis::handle_token_expired, Release())
        .def("has_login", &MarketApis::has_login, Release())
        .def(
            "get_token",
            [](MarketApis& api, const pb::str& device_id, std::int64_t retry) {
                std::string id = text_arg(device_id);
                pb::gil_scoped_release release;
                return api.get_token(id, retry);
            },
            "device_id"_a, "retry"_a = 0);

    pb::dict hints;
    for (const auto& [code, hint] : sh::market::biz_error_hints()) hints[pb::str(code)] = pb::str(hint);
    cls.attr("BIZ_ERROR_HINTS") = hints;

    sh::py::bind_market_ops(m, cls);
}
