// The module functions of the QR login: the cookie text of a jar and the QR
// image.
#include <vector>

#include "py/args.h"
#include "py/nogil.h"
#include "scan_login/bindings.h"
#include "scan_login/login_cookies.h"
#include "scan_login/qr_image.h"

namespace pb = pybind11;

namespace sh::scan {

namespace {

// One cookie: a (name, value or None, domain) triple, or an object with
// name, value and domain attributes (a cookie of the host's own jars).
JarCookie jar_cookie(pb::handle item) {
    pb::object name, value, domain;
    if (pb::isinstance<pb::tuple>(item) || pb::isinstance<pb::list>(item)) {
        pb::sequence seq = pb::reinterpret_borrow<pb::sequence>(item);
        if (seq.size() != 3) throw pb::value_error("a cookie is (name, value, domain)");
        name = seq[0], value = seq[1], domain = seq[2];
    } else {
        name = item.attr("name"), value = item.attr("value"), domain = item.attr("domain");
    }
    JarCookie c{py::text(name), std::nullopt, py::opt_text(domain)};
    if (!value.is_none()) c.value = py::text(value);
    return c;
}

}  // namespace

void bind_functions(pb::module_& m) {
    m.def(
        "_serialize_cookies",
        [](pb::iterable jar) {
            std::vector<JarCookie> cookies;
            for (pb::handle item : jar) cookies.push_back(jar_cookie(item));
            const LoginCookies out = serialize_cookies(cookies);
            return pb::make_tuple(out.cookie_text, out.user_id);
        },
        pb::arg("jar"));
    m.def(
        "_render_qr_png_b64",
        [](pb::handle content) {
            const std::string text = py::text(content);
            return py::without_gil([&] { return render_qr_png_b64(text); });
        },
        pb::arg("content"));
}

}  // namespace sh::scan
