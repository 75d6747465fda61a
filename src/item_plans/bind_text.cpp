// app.item_plans: description flattening and the lenient value helpers.
#include <limits>

#include "base/lenient.h"
#include "item_plans/bindings.h"
#include "item_plans/clip.h"
#include "item_plans/richtext.h"

namespace sh::plans {

namespace pb = pybind11;
using namespace pb::literals;
using py::from_py;
using py::to_py;
using py::without_gil;

// Most parameters are taken as pb::object, so pybind11 accepts whatever the host passes and the
// helpers inside each lambda decide how to read it.
void bind_text(pb::module_& m, py::ModuleDocs& docs) {
    m.def(
        "flatten_richtext",
        [](pb::object raw, pb::object limit) {
            // None becomes "" here; every other object goes through the text conversion, which
            // needs the GIL and so comes before it is released.
            const std::string s = raw.is_none() ? std::string() : sh::py::text(raw);
            const std::int64_t bound = py::slice_bound(limit);  // as s[:limit] reads it
            // The inner lambda touches only s and bound, both plain C++ values, so it can run
            // without the GIL; the Python string is built after without_gil has returned.
            return py::py_text(without_gil([&] { return flatten_richtext(std::string_view(s), bound); }));
        },
        "raw"_a, "limit"_a = kDefaultFlattenLimit,
        docs.fn("(raw: object, limit: int = 5000) -> str",
                "An item description (marketplace rich text, HTML, JSON text or plain text) as plain text of at most "
                "limit characters."));
    m.def(
        "_collect_text",
        [](pb::object node, pb::object out, std::int64_t depth) {
            std::vector<std::string> fragments;
            // The fragments gather in a C++ vector first, so if the walk throws, out is left as it
            // was. The current length of out goes along with the depth.
            collect_text(from_py(node), fragments, depth, pb::len(out));
            pb::object append = out.attr("append");
            for (const auto& f : fragments) append(py::py_text(f));
        },
        "node"_a, "out"_a, "depth"_a = 0);
    m.def(
        "_tidy",
        [](pb::object s) {
            // A falsy s, such as None or 0, gives "" and is not converted to text.
            return py::py_text(sh::py::truth(s) ? tidy(std::string_view(sh::py::text(s))) : std::string());
        },
        "s"_a);
    m.def(
        "_clip",
        [](pb::object s, pb::object n) {
            const std::string value = sh::py::truth(s) ? sh::py::text(s) : std::string();
            // Wrapping value in Json picks the lenient overload of clip(), where an unusable n
            // becomes 400 instead of raising an error.
            return py::py_text(clip(Json(value), from_py(n)));
        },
        "s"_a, "n"_a);
    m.def(
        "_as_bool",
        [](pb::object v, pb::object dflt) -> pb::object {
            if (v.is_none()) return dflt;  // the default itself, whatever it is
            // dflt can be any object while switch_of takes a bool, so the None case above is the
            // one place that returns it.
            return pb::bool_(lenient::switch_of(from_py(v), false));
        },
        "v"_a, "default"_a = false);
    m.def(
        "_as_int",
        [](pb::object v, std::int64_t dflt, std::int64_t lo, std::int64_t hi) {
            // Only v is read leniently: the other three are std::int64_t, so pybind11 raises a
            // TypeError for a string or a float there.
            return lenient::bounded_int(from_py(v), dflt, lo, hi);
        },
        "v"_a, "default"_a, "lo"_a, "hi"_a);
}

}  // namespace sh::plans
