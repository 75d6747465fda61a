/*
 * Builds Python repr texts, either by quoting one string or by listing chosen entries of an
 * object's status() dict.
 */
#include "py/repr_py.h"

#include "base/pyish.h"
#include "py/host_text_py.h"

namespace sh::py {

namespace pb = pybind11;

std::string repr_text(std::string_view s) { return py_repr_str(s); }

std::string status_repr(pb::handle self, const std::string& cls_name, const std::vector<std::string>& keys) {
    pb::object status;
    try {
        status = self.attr("status")();
    } catch (const pb::error_already_set&) {
        return "<" + cls_name + ">";  // a repr that raises helps nobody
    }
    std::string out = "<" + cls_name;
    for (const std::string& key : keys) {
        // Missing keys are skipped and a status that is no dict leaves just "<Name>"; a True under
        // "running" adds " running=True".
        if (!pb::isinstance<pb::dict>(status) || !status.contains(key)) continue;
        out += " " + key + "=" + pb::repr(status[py_text(key)]).cast<std::string>();
    }
    return out + ">";
}

}  // namespace sh::py
