// The review queue, the order lookup and the polish runs of
// app.reviewer.Reviewer.
#include <pybind11/pybind11.h>

#include "market_apis/bind_client.h"
#include "py/args.h"
#include "py/host_text_py.h"
#include "py/json_py.h"
#include "py/nogil.h"
#include "py/repr_py.h"
#include "reviewer/bindings.h"
#include "reviewer/order_lookup.h"

namespace sh::review {

namespace pb = pybind11;
using namespace pybind11::literals;

// Binds the working half of the Reviewer: queueing and sending reviews, finding an order by its
// item, and polishing. Arguments become C++ values under the GIL, the work then runs without it
// because it may block on the gateway or a mutex, and results are converted once the GIL is back.
// The underscored methods expose single steps of the scheduler, such as one tick or the closing of
// an entry, so they can be driven without its thread.
void bind_work(ReviewerClass& cls, py::ModuleDocs& docs) {
    cls.def(
        "enqueue_review",
        [](Reviewer& r, pb::object order_id, pb::object item_id, pb::object buyer_id, pb::object raw_text) {
            const std::string o = py::text_if_true(order_id), i = py::text_if_true(item_id),
                              b = py::text_if_true(buyer_id), raw = py::text_if_true(raw_text);
            // enqueue_review reads the settings while it holds queue_mutex_, and the configuration
            // store is a Python object. A thread that waited for that mutex with the GIL held
            // could block the very thread that needs the GIL to release it.
            py::without_gil([&] { r.enqueue_review(o, i, b, raw); });
        },
        "order_id"_a, "item_id"_a = "", "buyer_id"_a = "", "raw_text"_a = "",
        docs.fn("(self, order_id: str, item_id: str = '', buyer_id: str = '', raw_text: str = '') -> None",
                "Queues the review of a completed trade, sent after the configured delay (the shipper calls it)."));
    cls.def("_tick_review", py::nogil(&Reviewer::tick_review));
    cls.def(
        "_do_review",
        [](Reviewer& r, pb::object item) {
            // The entry is a copy parsed from the Python value. do_review finds the queued entry
            // by its key, so a new try count or due time lands in the queue and not in the object
            // passed in.
            const ReviewEntry entry = ReviewEntry::from_json(py::from_py(item));
            py::without_gil([&] { r.do_review(entry); });
        },
        "item"_a);
    cls.def(
        "_pick_content",
        [](const Reviewer& r, pb::object cfg) {
            const Json c = py::from_py(cfg);
            return py::without_gil([&] { return r.pick_content(c); });
        },
        "cfg"_a);
    cls.def(
        "_finish",
        [](Reviewer& r, pb::object key, pb::object ok, pb::object note) {
            const std::string k = py::text(key), n = py::text_if_true(note);
            const bool good = py::truth(ok);
            // An empty note closes the entry without recording an event.
            py::without_gil([&] { r.finish(k, good, n); });
        },
        "key"_a, "ok"_a, "note"_a = "");
    cls.def(
        "run_review_now",
        [](Reviewer& r, pb::object order_id, pb::object item_id) {
            const std::string o = py::text_if_true(order_id), i = py::text_if_true(item_id);
            return py::to_py(py::without_gil([&] { return r.run_review_now(o, i); }));
        },
        "order_id"_a, "item_id"_a = "",
        docs.fn("(self, order_id: str, item_id: str = '') -> dict[str, Any]",
                "Reviews one order now (blocks on the gateway): the result, {\"dry_run\": True, ...} or {\"error\": "
                "text}."));

    cls.def(
        "_guess_order_id",
        [](const Reviewer&, pb::object apis, pb::object item_id) {
            // None is refused here because the client is dereferenced below.
            auto client = market::client_arg(apis, "apis", /*none_allowed=*/false);
            const std::string id = py::text_if_true(item_id);
            return py::without_gil([&] { return guess_order_id(*client, id); });
        },
        "apis"_a, "item_id"_a);
    cls.def_static(
        "_walk_order",
        [](pb::object node, pb::object item_id, pb::list found) {
            // The list is the output. One that already holds an id makes the call do nothing, so a
            // caller can pass the same list for several nodes and keep the first match.
            if (pb::len(found) > 0) return;
            const Json n = py::from_py(node);
            const std::string id = py::text_if_true(item_id);
            // The search is pure computation on the converted copy, without a gateway call, so it
            // keeps the GIL. Without a match the list stays empty.
            if (auto oid = walk_order(n, id)) found.append(py::py_text(*oid));
        },
        "node"_a, "item_id"_a, "found"_a);

    cls.def("_tick_polish", py::nogil(&Reviewer::tick_polish));
    cls.def(
        "run_polish_now", [](Reviewer& r) { return py::to_py(py::without_gil([&] { return r.run_polish_now(); })); },
        docs.fn("(self) -> dict[str, Any]",
                "Polishes the configured items now (blocks for the whole run): {\"results\": [...]} or {\"error\": "
                "text}."));
    py::bind_repr<Reviewer>(
        cls,
        [](const Reviewer& r) {
            // The two values are read one after the other, so a change between the reads can show
            // in the text.
            return std::string("running=") + py::repr_bool(r.running()) +
                   " pending=" + std::to_string(r.pending_view().size());
        },
        docs.fn("(self) -> str", "Names whether the scheduler runs and how many reviews wait."));
}

}  // namespace sh::review
