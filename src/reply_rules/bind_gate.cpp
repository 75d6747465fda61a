// app.reply_rules: the per-conversation reply gate and the replay window.
#include <string>

#include "py/args.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "reply_rules/bindings.h"

namespace sh::rules {

namespace pb = pybind11;
using namespace pb::literals;
using py::without_gil;

namespace {

// A message text: None (and other false-like values) count as no text; a
// conversation id is used as given, a non-text one by its str().
struct GateArgs {
    // Both texts are copied into C++ strings while the GIL is held, so the gate can use them after
    // it has been released.
    std::string cid, text;
    GateArgs(pb::handle cid_arg, pb::handle content) : cid(py::text(cid_arg)), text(py::text_if_true(content)) {}
};

// float(v) as the host computes it; a failing or negative value gives float(default).
double secs(pb::handle value, pb::handle default_value) {
    const double v = py::number_or(value, default_value);
    // NaN fails this comparison too and gives the default. The default itself is not checked for
    // its sign: secs(-3, 8) gives 8.0, and secs(-3, -1) gives -1.0.
    return v >= 0 ? v : py::number(default_value);
}

}  // namespace

// The calls that take a message share one pattern: convert the arguments with the GIL held,
// release it for the core call, and build the Python result once it is held again.
void bind_gate(ReplyRulesClass& cls, py::ModuleDocs& docs) {
    cls.def(
           "check_reply",
           [](ReplyRules& r, pb::object cid, pb::object content) {
               const GateArgs a(cid, content);
               // The check reads the configuration and waits for the gate's lock, so other Python
               // threads can run in the meantime.
               const ReplyVerdict v = without_gil([&] { return r.check_reply(a.cid, a.text); });
               // With a cool-down of 1.5 seconds and the last reply 0.5 seconds ago, this returns
               // (False, "cool", 1.0). An allowed reply gives (True, "", 0.0).
               return pb::make_tuple(v.ok, py::to_py(v.reason), v.wait_seconds);
           },
           "cid"_a, "content"_a,
           docs.fn("(self, cid: str, content: str) -> tuple[bool, str, float]",
                   "May a reply to content in conversation cid go out now: (ok, reason \"\" | \"cool\" | \"dup\" | "
                   "\"replay\", seconds to wait). Changes nothing."))
        .def(
            "commit_reply",
            [](ReplyRules& r, pb::object cid, pb::object content) {
                const GateArgs a(cid, content);
                // Stamps without checking first. The content must be the one given to check_reply,
                // apart from surrounding whitespace, since the stripped text is part of the
                // de-duplication key.
                without_gil([&] { r.commit_reply(a.cid, a.text); });
            },
            "cid"_a, "content"_a,
            docs.fn("(self, cid: str, content: str) -> None",
                    "Records that a reply to content (the incoming text) in cid has been sent."))
        .def(
            "should_reply",
            [](ReplyRules& r, pb::object cid, pb::object content) {
                const GateArgs a(cid, content);
                // A true answer has already stamped the conversation and the text, so the caller
                // must not commit again; the slot stays taken even if sending then fails.
                return without_gil([&] { return r.should_reply(a.cid, a.text); });
            },
            "cid"_a, "content"_a,
            docs.fn("(self, cid: str, content: str) -> bool",
                    "check_reply and, when allowed, commit_reply in one step."))
        .def(
            "open_replay_window",
            [](ReplyRules& r, pb::object seconds) {
                // A negative or unusable value becomes 0.0, for which open_replay_window returns
                // without opening anything.
                const double s = secs(seconds, pb::float_(0.0));
                // The core method takes Json, hence the wrapping. It only moves the deadline
                // later: 30 seconds asked for right after 120 leave the longer window in place.
                without_gil([&] { r.open_replay_window(Json(s)); });
            },
            "seconds"_a = 120.0,
            docs.fn("(self, seconds: float = 120.0) -> None",
                    "Opens or extends the window in which re-pushed messages get no reply."))
        .def("replay_window_left", &ReplyRules::replay_window_left,
             docs.fn("(self) -> float", "Seconds left in the replay window, 0.0 outside it."))
        .def_static(
            "_secs", [](pb::object v, pb::object default_value) { return secs(v, default_value); }, "v"_a, "default"_a);
}

}  // namespace sh::rules
