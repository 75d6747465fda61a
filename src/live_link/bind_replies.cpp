// app.live_link: the automatic reply pipeline and the admin dry runs.
#include "live_link/bindings.h"
#include "live_link/reply_pipeline.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

// Puts the automatic reply steps and the admin dry runs on the client's Python class. Each call
// follows one path: the Python arguments become strings or Json under the GIL, the work runs
// without it, and a dry run's result is turned back into a Python object once the GIL is held
// again. _auto_reply and the dry runs enter through the client itself, while the single pipeline
// steps go to the object that replies() returns.
void bind_replies(ClientClass& cls, py::ModuleDocs& docs) {
    // Converted once, when the class is bound, so Python reads a ready class attribute and no call
    // into C++ is made for it.
    cls.attr("_REPLY_TYPES") = py::to_py(reply_types());
    cls.def(
           "_auto_reply",
           [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content) {
               const std::string k = py::opt_text(cid), s = py::opt_text(sender_id), t = py::opt_text(content);
               without_gil([&] { c.auto_reply(k, s, t); });
           },
           "cid"_a, "sender_id"_a, "content"_a)
        .def(
            "_ai_reply",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item,
               pb::handle dec) {
                const std::string k = py::opt_text(cid), s = py::opt_text(sender_id), t = py::opt_text(content);
                // Both arguments default to None, and None goes through from_py like any other
                // value, so the pipeline gets a Json in either case.
                const Json i = py::from_py(item), d = py::from_py(dec);
                without_gil([&] { c.replies().ai_reply(k, s, t, i, d); });
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a = pb::none(), "dec"_a = pb::none())
        .def(
            "_send_decision",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item,
               pb::handle dec, bool from_ai_fallback) {
                const std::string k = py::opt_text(cid), s = py::opt_text(sender_id), t = py::opt_text(content);
                const Json i = py::from_py(item), d = py::from_py(dec);
                without_gil([&] { c.replies().send_decision(k, s, t, i, d, from_ai_fallback); });
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a, "dec"_a, "from_ai_fallback"_a = false)
        .def(
            "_rule_or_default_reply",
            [](DivuziDidova& c, pb::handle cid, pb::handle sender_id, pb::handle content, pb::handle item) {
                const std::string k = py::opt_text(cid), s = py::opt_text(sender_id), t = py::opt_text(content);
                // Here a missing item stays apart from a Json value: None leaves the optional
                // empty, whereas _ai_reply and _send_decision pass on a converted None.
                std::optional<Json> i;
                if (!item.is_none()) i = py::from_py(item);
                without_gil([&] { c.replies().rule_or_default_reply(k, s, t, i); });
            },
            "cid"_a, "sender_id"_a, "content"_a, "item"_a = pb::none())
        .def("_wait_ai_idle", [](DivuziDidova& c) { without_gil([&] { c.replies().wait_ai_idle(); }); });

    // ---- the admin dry runs
    cls.def(
           "test_reply",
           [](DivuziDidova& c, pb::handle text) {
               const std::string t = py::opt_text(text);
               // The result is kept as a C++ value because to_py creates Python objects, which
               // must wait until without_gil has returned and the GIL is held again.
               const auto r = without_gil([&] { return c.test_reply(t); });
               return py::to_py(r);
           },
           "text"_a,
           docs.fn("(self, text: str) -> app._records.ReplyTest",
                   "A dry run of the global rules and default reply for an admin's sample text; sends nothing."))
        .def(
            "_item_ctx",
            [](const DivuziDidova& c, pb::handle item_id) {
                // The id is passed on as Json rather than text, since callers may give a str or an
                // int.
                const Json id = py::from_py(item_id);
                const auto r = without_gil([&] { return c.item_ctx(id); });
                return py::to_py(r);
            },
            "item_id"_a)
        .def(
            "test_item_plan",
            [](DivuziDidova& c, pb::handle item_id, pb::handle text, pb::handle with_ai) {
                const Json id = py::from_py(item_id), t = py::from_py(text);
                // The truth test may run the object's own Python code, so it belongs before the
                // GIL is released.
                const bool ai = py::truth(with_ai);
                const auto r = without_gil([&] { return c.test_item_plan(id, t, ai); });
                return py::to_py(r);
            },
            "item_id"_a, "text"_a, "with_ai"_a = false,
            docs.fn("(self, item_id: str | int, text: str, with_ai: bool = False) -> app._records.ItemPlanTest",
                    "A dry run of the item's reply chain for a sample text (with_ai: asks the AI agent too); sends "
                    "nothing."));
}

}  // namespace sh::live
