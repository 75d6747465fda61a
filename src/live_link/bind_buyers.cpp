// app.live_link: buyers, their conversations and their items.
#include "live_link/bindings.h"
#include "live_link/buyer_tracking.h"
#include "live_link/item_context.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

namespace {

// Keeps "no record" (None) apart from a record whose fields happen to be empty.
pb::object optional_record(const std::optional<Json>& value) { return value ? py::to_py(*value) : pb::none(); }

}  // namespace

// The bindings share one pattern: Python arguments are turned into C++ strings or Json first, the
// core call runs inside without_gil, and the result becomes a Python object once that call is
// over. Keep Python handles out of the inner lambdas, since touching them needs the GIL. The names
// with a leading underscore are bound without a docstring.
void bind_buyers(ClientClass& cls, py::ModuleDocs& docs) {
    cls.def(
           "get_user_item",
           [](DivuziDidova& c, pb::handle user_id, pb::handle cid) {
               const std::string u = py::opt_text(user_id), k = py::opt_text(cid);
               const auto ctx = without_gil([&] { return c.get_user_item(u, k); });
               return optional_record(ctx);
           },
           "user_id"_a, "cid"_a = pb::none(),
           docs.fn("(self, user_id: str, cid: str | None = None) -> app._records.ItemContext | None",
                   "The item context of what the buyer (or conversation) asks about: item id, title, plan, "
                   "description; None when the client knows no item for the buyer."))
        .def(
            "buyer_id_of",
            [](const DivuziDidova& c, pb::handle key) {
                const std::string k = py::opt_text(key);
                return without_gil([&] { return c.buyer_id_of(k); });
            },
            "key"_a,
            docs.fn("(self, key: str) -> str",
                    "The buyer user id behind a user id or conversation id, \"\" when unknown."))
        .def(
            "_resolve_cid",
            [](const DivuziDidova& c, pb::handle user_id, pb::object fallback) -> pb::object {
                const std::string u = py::opt_text(user_id);
                const auto cid = without_gil([&] { return c.tracker().resolve_cid(u); });
                // The fallback goes back as the very object the caller passed, unconverted, and
                // only when the tracker has no conversation. With the default, an unknown buyer
                // therefore gives None; with fallback="x" it gives "x".
                return cid ? pb::cast(*cid) : fallback;
            },
            "user_id"_a, "fallback"_a = pb::none())
        .def(
            "_sender_of_cid",
            [](const DivuziDidova& c, pb::handle cid) -> pb::object {
                const std::string k = py::opt_text(cid);
                const auto buyer = without_gil([&] { return c.tracker().sender_of_cid(k); });
                return buyer ? pb::cast(*buyer) : pb::none();
            },
            "cid"_a)
        .def_static(
            "_extract_item",
            [](pb::handle message) -> pb::object {
                // Static, because the search needs nothing but the message: no client has to exist
                // and no tracking state changes.
                const Json value = py::from_py(message);
                const auto hit = without_gil([&] { return extract_item(value); });
                if (!hit) return pb::none();
                // Built by hand so the host gets a plain dict with just these two keys; a message
                // without an item gives None instead of a dict with blanks.
                pb::dict out;
                out["item_id"] = hit->item_id;
                out["title"] = hit->title;
                return out;
            },
            "message"_a)
        .def(
            "_track_user_item",
            [](DivuziDidova& c, pb::handle user_id, pb::handle message, pb::handle alias) {
                const std::string u = py::opt_text(user_id), a = py::opt_text(alias);
                // The tracker works on this converted value and not on the host's message object,
                // so it can run without the GIL.
                const Json value = py::from_py(message);
                without_gil([&] { c.tracker().track_user_item(u, value, a); });
            },
            "user_id"_a, "message"_a, "alias"_a = pb::none())
        .def(
            "_get_item_plan",
            [](const DivuziDidova& c, pb::handle item_id) {
                // Converted as a value and not through opt_text, so the core sees the type the
                // host passed: a number stays a number and a string stays a string. The
                // description and talk lookups below do the same.
                const Json id = py::from_py(item_id);
                const auto plan = without_gil([&] { return c.item_plan(id); });
                return py::to_py(plan);
            },
            "item_id"_a)
        .def(
            "_get_item_desc",
            [](const DivuziDidova& c, pb::handle item_id) {
                const Json id = py::from_py(item_id);
                return without_gil([&] { return c.item_desc(id); });
            },
            "item_id"_a)
        .def(
            "_get_item_talk",
            [](const DivuziDidova& c, pb::handle item_id) {
                const Json id = py::from_py(item_id);
                return without_gil([&] { return c.item_talk(id); });
            },
            "item_id"_a)
        .def_static(
            "_brief",
            [](pb::handle node, std::int64_t cap) {
                // The cap is already a 64-bit integer here: pybind11 refuses an argument that does
                // not fit with a TypeError before this body runs.
                const Json value = py::from_py(node);
                return without_gil([&] { return brief(value, cap); });
            },
            "node"_a, "cap"_a = kBriefCap);
}

}  // namespace sh::live
